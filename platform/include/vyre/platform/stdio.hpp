#pragma once
// The process's standard streams as the channel of a line protocol (the assistant mode speaks
// JSON-RPC, one message a line, over standard input and output).
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace vyre::platform {

// Makes standard input and output carry bytes unchanged (Windows: no "\r\n" written for "\n", no
// end of input at a ^Z byte; Linux has nothing to change), makes a write to a reader that has gone
// fail instead of ending the process (Linux: SIGPIPE ignored), and moves standard output aside:
// the stream returned writes to the original standard output, and standard output itself then
// points at standard error, so that nothing else the process prints reaches the reader as a broken
// message. Standard output itself is returned when no copy can be made. Call once, before any
// other thread writes to standard output.
std::FILE* take_stdout_for_protocol();

// std::fopen of a path with any characters (Windows: the wide-character open). On failure errno
// tells why (errno_text).
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// The next line of `in` without its "\n", NUL bytes and all; none at the end of input or on a read
// error. A last line without "\n" is a line.
std::optional<std::string> read_line(std::FILE* in);

} // namespace vyre::platform
