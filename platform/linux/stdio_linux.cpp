/*
 * Hands out a separate stream on the original stdout and points descriptor 1 at stderr, so stray
 * prints stay out of the protocol output; also opens files by path.
 */
#include "vyre/platform/stdio.hpp"

#include <csignal>

#include <unistd.h>

namespace vyre::platform {

std::FILE* take_stdout_for_protocol() {
    std::signal(SIGPIPE, SIG_IGN);
    // Flushed while descriptor 1 is still the original, or buffered text would come out on stderr.
    std::fflush(stdout);
    const int copy = ::dup(STDOUT_FILENO);
    if (copy < 0) return stdout;
    std::FILE* f = ::fdopen(copy, "w");
    if (f == nullptr) {
        ::close(copy);
        return stdout;
    }
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    return f;
}

std::FILE* open_file(const std::filesystem::path& path, const char* mode) { return std::fopen(path.c_str(), mode); }

} // namespace vyre::platform
