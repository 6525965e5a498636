#pragma once
// The crash log: when the process fails fatally (an uncaught exception, a crash signal, or an
// explicit fatal error) one record is appended to crash.log in the logs folder, then the failure
// takes its normal course. A record:
//   --- unix <seconds> v<version> ---
//   panicked at <file>:<line>:<column>[:\n<message>]
//   <backtrace>
//   (empty line)
#include <filesystem>
#include <optional>
#include <source_location>
#include <string_view>

namespace app {

// $LOCALAPPDATA/com.vyre.ridiradaduvode/logs; none when LOCALAPPDATA is not set. Read anew each call.
std::optional<std::filesystem::path> logs_dir();

// Installs the hook for uncaught exceptions and crash signals (SEGV, BUS, FPE, ILL, ABRT, handled on
// an alternate stack). The log file's path is settled here, since a signal handler may not look it
// up. Call once, early, on the main thread.
void install_crash_hook();

// Gives the calling thread its own alternate signal stack, so that a stack overflow there is
// recorded too; freed when the thread ends, and a second call does nothing. install_crash_hook
// does this for its own thread and makes it the platform's thread-start hook, which the threads
// the libraries start run first; every thread of the application itself (the executor's, the
// drive's) calls it.
void prepare_thread_for_crash_log();

// Appends one record for a failure at `where` with `message` (may be empty); never fails. Only a
// regular file is written; anything else in crash.log's place (a named pipe, a link) is left
// alone without waiting on it.
void write_crash_log(std::string_view message, const std::source_location& where);

// A fatal failure of the program: records it, writes its description to standard error and ends
// the process with exit code 101.
[[noreturn]] void fatal(std::string_view message, const std::source_location& where = std::source_location::current());

} // namespace app
