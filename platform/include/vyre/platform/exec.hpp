#pragma once
// Replacing the running program with a new image of itself (after an update).
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace vyre::platform {

// The arguments the running process was started with, its own name first.
std::vector<std::string> current_process_args();

// Runs `exe` with `args` (its own name first) in place of the running process, which keeps its id
// and environment; open files are not handed on. Returns only on failure.
std::expected<void, std::string> replace_process_image(const std::filesystem::path& exe,
                                                       const std::vector<std::string>& args);

} // namespace vyre::platform
