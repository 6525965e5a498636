#pragma once
// The reading half of read_file, shared by the readers that open a file in their own way.
#include <cstddef>
#include <expected>
#include <string>

namespace vyre::platform::detail {

// Reads the whole file open (non-blocking) as `fd` with read_file's refusals and error texts, and
// closes it. `waited`, when given, tells whether the content was not in memory: the first read
// then asks for what is in memory only, and reads again, waiting, when that is nothing.
std::expected<std::string, std::string> read_opened_file(int fd, std::size_t max_bytes, bool* waited = nullptr);
// The same into `out`, whose content is replaced and whose storage is reused.
std::expected<void, std::string> read_opened_into(int fd, std::size_t max_bytes, std::string& out,
                                                  bool* waited = nullptr);

} // namespace vyre::platform::detail
