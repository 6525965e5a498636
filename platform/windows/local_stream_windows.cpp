#include "vyre/platform/local_stream.hpp"

#include "vyre/platform/fs.hpp"
#include "win_internal.hpp"

#include <sddl.h>

#include <atomic>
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

namespace {

std::wstring pipe_name(const std::string& name) { return L"\\\\.\\pipe\\" + win::to_wide_nul(name); }

int as_fd(HANDLE h) { return static_cast<int>(reinterpret_cast<std::intptr_t>(h)); }

// One more instance of the listener's pipe, ready for the next program. The first one claims the
// name: while it exists, another process's first instance is refused.
HANDLE new_instance(const std::wstring& name, bool first, DWORD* error) {
    // Only this user may open the pipe.
    const std::wstring sddl = win::user_only_sddl();
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (sddl.empty() || !::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr)) {
        *error = ::GetLastError();
        return INVALID_HANDLE_VALUE;
    }
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    HANDLE h = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                                  PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                  PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, &sa);
    *error = h == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
    ::LocalFree(sd);
    return h;
}

} // namespace

struct LocalStreamListener::Impl {
    std::wstring name;
    win::Handle claim; // a named object that exists while this listener holds the name
    win::Handle waiting; // the instance the next program connects to
    win::Handle stop{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

LocalStreamListener::LocalStreamListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LocalStreamListener::LocalStreamListener(LocalStreamListener&&) noexcept = default;
LocalStreamListener& LocalStreamListener::operator=(LocalStreamListener&&) noexcept = default;
LocalStreamListener::~LocalStreamListener() = default;

std::expected<LocalStreamListener, LocalStreamListener::Refused> LocalStreamListener::listen(const std::string& name) {
    auto impl = std::make_unique<Impl>();
    impl->name = pipe_name(name);
    // The name is claimed with an object of the same name in this session: the pipe alone cannot
    // tell (not every system refuses a second first instance of a pipe).
    const std::wstring claim = L"Local\\vyre-stream-" + win::to_wide_nul(name);
    impl->claim = win::Handle(::CreateMutexW(nullptr, FALSE, claim.c_str()));
    if (!impl->claim.valid()) return std::unexpected(Refused{false, os_error_text(static_cast<int>(::GetLastError()))});
    if (::GetLastError() == ERROR_ALREADY_EXISTS) return std::unexpected(Refused{true, os_error_text(ERROR_ALREADY_EXISTS)});
    DWORD error = 0;
    impl->waiting = win::Handle(new_instance(impl->name, true, &error));
    if (!impl->waiting.valid()) {
        // The first instance of a name that another process holds is refused with "access denied".
        const bool in_use = error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY;
        return std::unexpected(Refused{in_use, os_error_text(static_cast<int>(error))});
    }
    if (!impl->stop.valid()) return std::unexpected(Refused{false, os_error_text(static_cast<int>(::GetLastError()))});
    return LocalStreamListener(std::move(impl));
}

std::expected<LocalStream, std::string> LocalStreamListener::accept() {
    if (!impl_) return std::unexpected(std::string("closed"));
    if (::WaitForSingleObject(impl_->stop.get(), 0) == WAIT_OBJECT_0) return std::unexpected(std::string("closed"));
    const HANDLE pipe = impl_->waiting.get();
    OVERLAPPED ov{};
    win::Handle connected(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!connected.valid()) return std::unexpected(os_error_text(static_cast<int>(::GetLastError())));
    ov.hEvent = connected.get();
    bool ok = ::ConnectNamedPipe(pipe, &ov) != 0;
    if (!ok) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_PIPE_CONNECTED) {
            ok = true; // the program came before the call
        } else if (err == ERROR_IO_PENDING) {
            HANDLE events[] = {connected.get(), impl_->stop.get()};
            if (::WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
                ::CancelIoEx(pipe, &ov);
                DWORD ignored = 0;
                ::GetOverlappedResult(pipe, &ov, &ignored, TRUE); // the cancelled call lets go of `ov`
                return std::unexpected(std::string("closed"));
            }
            DWORD ignored = 0;
            ok = ::GetOverlappedResult(pipe, &ov, &ignored, FALSE) != 0;
        }
        if (!ok) return std::unexpected(os_error_text(static_cast<int>(::GetLastError())));
    }
    // The next instance is there before this one is handed out, so a program that connects now
    // finds the name listening.
    DWORD error = 0;
    win::Handle next(new_instance(impl_->name, false, &error));
    if (!next.valid()) return std::unexpected(os_error_text(static_cast<int>(error)));
    HANDLE mine = impl_->waiting.release();
    impl_->waiting = std::move(next);
    return LocalStream(as_fd(mine));
}

void LocalStreamListener::close() {
    if (impl_) ::SetEvent(impl_->stop.get());
}

std::optional<LocalStream> connect_local_stream(const std::string& name) {
    const std::wstring path = pipe_name(name);
    for (int attempt = 0; attempt < 10; ++attempt) {
        HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (h != INVALID_HANDLE_VALUE) return LocalStream(as_fd(h));
        // Every instance busy for a moment (the listener is making the next one): wait for it.
        if (::GetLastError() != ERROR_PIPE_BUSY || !::WaitNamedPipeW(path.c_str(), 1000)) return std::nullopt;
    }
    return std::nullopt;
}

} // namespace vyre::platform
