#pragma once
// A stand-in for the Discord desktop client: listens on its pipe discord-ipc-<n> (Linux: the socket
// $XDG_RUNTIME_DIR/discord-ipc-<n>; Windows: the named pipe \\.\pipe\discord-ipc-<n>, which
// under Wine only this test's programs see) and answers each connection with a script, on a
// thread of its own.
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "ac/discord/client.hpp"

namespace ac::discord::testing {

// The folder of the client's sockets (made when missing). Windows: the pipes need no folder.
inline std::filesystem::path runtime_dir() {
#ifdef _WIN32
    return {};
#else
    std::filesystem::path dir = std::getenv("XDG_RUNTIME_DIR");
    std::filesystem::create_directories(dir);
    return dir;
#endif
}

// Raw frame bytes, for answers the client must refuse or for exact checks.
inline std::string frame_bytes(std::uint32_t op, const std::string& payload) {
    std::string b;
    for (std::uint32_t v : {op, static_cast<std::uint32_t>(payload.size())})
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return b + payload;
}

#ifdef _WIN32
class FakeDiscord {
public:
    // Runs `script` for every accepted connection, one after the other.
    using Script = std::function<void(Pipe& conn, int index)>;

    FakeDiscord(int n, Script script) : script_(std::move(script)) {
        name_ = L"\\\\.\\pipe\\discord-ipc-" + std::to_wstring(n);
        stop_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        listening_ = instance(true);
        if (listening_ == INVALID_HANDLE_VALUE || stop_ == nullptr) std::abort();
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeDiscord() { stop(); }

    // Closes the listener: later connections find no pipe.
    void stop() {
        if (stopping_.exchange(true)) return;
        ::SetEvent(stop_);
        if (thread_.joinable()) thread_.join();
        ::CloseHandle(stop_);
    }

    int connections() const { return accepted_.load(); }

private:
    HANDLE instance(bool first) {
        return ::CreateNamedPipeW(name_.c_str(),
                                  PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                                  PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 65536,
                                  65536, 0, nullptr);
    }
    // Waits for a client on the listening instance; false once stopped.
    bool accept_one() {
        OVERLAPPED ov{};
        ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        bool connected = ::ConnectNamedPipe(listening_, &ov) != 0 || ::GetLastError() == ERROR_PIPE_CONNECTED;
        if (!connected && ::GetLastError() == ERROR_IO_PENDING) {
            const HANDLE both[2] = {ov.hEvent, stop_};
            DWORD done = 0;
            connected = ::WaitForMultipleObjects(2, both, FALSE, INFINITE) == WAIT_OBJECT_0 &&
                        ::GetOverlappedResult(listening_, &ov, &done, FALSE);
            if (!connected) {
                ::CancelIoEx(listening_, &ov);
                ::GetOverlappedResult(listening_, &ov, &done, TRUE);
            }
        }
        ::CloseHandle(ov.hEvent);
        return connected && !stopping_;
    }
    void serve() {
        int index = 0;
        while (accept_one()) {
            // The connected instance becomes the connection, and a new one listens at once (as a
            // socket's backlog would take the next client while this one is served).
            Pipe conn(static_cast<int>(reinterpret_cast<std::intptr_t>(listening_)));
            listening_ = instance(false);
            accepted_++;
            script_(conn, index++);
            conn.close();
            if (listening_ == INVALID_HANDLE_VALUE) return;
        }
        if (listening_ != INVALID_HANDLE_VALUE) ::CloseHandle(listening_);
        listening_ = INVALID_HANDLE_VALUE;
    }

    Script script_;
    std::wstring name_;
    HANDLE listening_ = INVALID_HANDLE_VALUE;
    HANDLE stop_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

#else
class FakeDiscord {
public:
    // Runs `script` for every accepted connection, one after the other.
    using Script = std::function<void(Pipe& conn, int index)>;

    FakeDiscord(int n, Script script) : script_(std::move(script)) {
        path_ = runtime_dir() / ("discord-ipc-" + std::to_string(n));
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path_.c_str(), sizeof(addr.sun_path) - 1);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd_, 8) != 0)
            std::abort();
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeDiscord() { stop(); }

    // Closes the listener: later connections find no pipe.
    void stop() {
        if (stopping_.exchange(true)) return;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        std::filesystem::remove(path_);
        if (thread_.joinable()) thread_.join();
    }

    int connections() const { return accepted_.load(); }

private:
    void serve() {
        int index = 0;
        while (!stopping_) {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            Pipe conn(c);
            accepted_++;
            script_(conn, index++);
        }
    }

    Script script_;
    std::filesystem::path path_;
    int fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

#endif

// A READY answer naming a user.
inline Json ready(const std::string& id = "42") {
    return Json{{"cmd", "DISPATCH"}, {"evt", "READY"}, {"data", {{"user", {{"id", id}, {"username", "drifter"}}}}}};
}

} // namespace ac::discord::testing
