#include "vyre/platform/local_stream.hpp"

#include "vyre/platform/fs.hpp"
#include "win_text.hpp"

#include <cstdint>

namespace vyre::platform {

// The stream keeps the pipe's handle in its number: kernel handles are small multiples of four
// that fit in 32 bits on every Windows.
namespace {
HANDLE as_handle(int fd) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd)); }

std::string closed_text() { return "the pipe was closed"; }

bool is_closed_error(DWORD e) {
    return e == ERROR_BROKEN_PIPE || e == ERROR_NO_DATA || e == ERROR_PIPE_NOT_CONNECTED;
}

// Runs one overlapped read or write to its end, waiting at most `wait_ms`; false with the error.
template <class Start> std::expected<DWORD, DWORD> overlapped(HANDLE h, DWORD wait_ms, Start start) {
    OVERLAPPED ov{};
    win::Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.valid()) return std::unexpected(::GetLastError());
    ov.hEvent = event.get();
    DWORD done = 0;
    if (start(&ov, &done)) return done;
    DWORD err = ::GetLastError();
    if (err != ERROR_IO_PENDING) return std::unexpected(err);
    if (::WaitForSingleObject(event.get(), wait_ms) != WAIT_OBJECT_0) {
        ::CancelIoEx(h, &ov);
        // The cancelled operation still writes into `ov` until it has ended.
        if (::GetOverlappedResult(h, &ov, &done, TRUE)) return done;
        return std::unexpected(static_cast<DWORD>(WAIT_TIMEOUT));
    }
    if (!::GetOverlappedResult(h, &ov, &done, FALSE)) return std::unexpected(::GetLastError());
    return done;
}
} // namespace

LocalStream& LocalStream::operator=(LocalStream&& o) noexcept {
    if (this != &o) {
        close();
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

void LocalStream::close() {
    if (fd_ >= 0) ::CloseHandle(as_handle(fd_));
    fd_ = -1;
}

std::expected<void, std::string> LocalStream::write_all(const void* data, std::size_t n) {
    if (fd_ < 0) return std::unexpected(os_error_text(ERROR_INVALID_HANDLE));
    const HANDLE h = as_handle(fd_);
    const auto* p = static_cast<const char*>(data);
    while (n > 0) {
        const DWORD chunk = n > (1u << 20) ? (1u << 20) : static_cast<DWORD>(n);
        auto w = overlapped(h, INFINITE, [&](OVERLAPPED* ov, DWORD* done) {
            return ::WriteFile(h, p, chunk, done, ov);
        });
        if (!w) return std::unexpected(is_closed_error(w.error()) ? closed_text() : os_error_text(static_cast<int>(w.error())));
        if (*w == 0) return std::unexpected(closed_text());
        p += *w;
        n -= *w;
    }
    return {};
}

std::expected<void, std::string> LocalStream::read_exact(void* data, std::size_t n,
                                                         std::chrono::steady_clock::time_point deadline) {
    if (fd_ < 0) return std::unexpected(os_error_text(ERROR_INVALID_HANDLE));
    const HANDLE h = as_handle(fd_);
    auto* p = static_cast<char*>(data);
    while (n > 0) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return std::unexpected(std::string("timed out"));
        const auto wait = static_cast<DWORD>(left > 0x7fffffff ? 0x7fffffff : left);
        const DWORD chunk = n > (1u << 20) ? (1u << 20) : static_cast<DWORD>(n);
        auto r = overlapped(h, wait, [&](OVERLAPPED* ov, DWORD* done) { return ::ReadFile(h, p, chunk, done, ov); });
        if (!r) {
            if (r.error() == WAIT_TIMEOUT) return std::unexpected(std::string("timed out"));
            // A message longer than asked for: the part read is kept, the rest follows.
            if (r.error() != ERROR_MORE_DATA)
                return std::unexpected(is_closed_error(r.error()) ? closed_text() : os_error_text(static_cast<int>(r.error())));
            r = chunk;
        }
        if (*r == 0) return std::unexpected(closed_text());
        p += *r;
        n -= *r;
    }
    return {};
}

std::optional<LocalStream> open_discord_pipe(int n) {
    if (n < 0 || n > 9) return std::nullopt;
    const std::wstring name = L"\\\\.\\pipe\\discord-ipc-" + std::to_wstring(n);
    // OPEN_EXISTING: only a pipe the client offers; SECURITY_IDENTIFICATION keeps the other end
    // from acting as this user.
    HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    return LocalStream(static_cast<int>(reinterpret_cast<std::intptr_t>(h)));
}

} // namespace vyre::platform
