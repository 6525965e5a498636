/*
 * Keeps the real standard output for the caller's binary stream and points the ordinary one at
 * standard error, so that stray prints cannot mix into the protocol.
 */
#include "vyre/platform/stdio.hpp"

#include <fcntl.h>
#include <io.h>

#include "win_text.hpp"

namespace vyre::platform {

std::FILE* take_stdout_for_protocol() {
    ::_setmode(::_fileno(stdin), _O_BINARY);
    // Text already buffered has to leave before the descriptor changes its mode and its target.
    std::fflush(stdout);
    ::_setmode(::_fileno(stdout), _O_BINARY);
    const int copy = ::_dup(::_fileno(stdout));
    // Without a copy nothing is redirected: the caller shares plain stdout.
    if (copy < 0) return stdout;
    std::FILE* f = ::_fdopen(copy, "wb");
    if (f == nullptr) {
        ::_close(copy);
        return stdout;
    }
    ::_setmode(copy, _O_BINARY);
    ::_dup2(::_fileno(stderr), ::_fileno(stdout));
    // Whatever writes to the system's standard output handle directly goes to standard error too.
    ::SetStdHandle(STD_OUTPUT_HANDLE, ::GetStdHandle(STD_ERROR_HANDLE));
    return f;
}

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
    return ::_wfopen(path.c_str(), win::to_wide_nul(mode).c_str());
}

} // namespace vyre::platform
