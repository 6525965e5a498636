#pragma once
// A stand-in for the Discord desktop client: listens on $XDG_RUNTIME_DIR/discord-ipc-<n> and answers
// each connection with a script, on a thread of its own.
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

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "ac/discord/client.hpp"

namespace ac::discord::testing {

inline std::filesystem::path runtime_dir() {
    std::filesystem::path dir = std::getenv("XDG_RUNTIME_DIR");
    std::filesystem::create_directories(dir);
    return dir;
}

// Raw frame bytes, for answers the client must refuse or for exact checks.
inline std::string frame_bytes(std::uint32_t op, const std::string& payload) {
    std::string b;
    for (std::uint32_t v : {op, static_cast<std::uint32_t>(payload.size())})
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return b + payload;
}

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

// A READY answer naming a user.
inline Json ready(const std::string& id = "42") {
    return Json{{"cmd", "DISPATCH"}, {"evt", "READY"}, {"data", {{"user", {{"id", id}, {"username", "drifter"}}}}}};
}

} // namespace ac::discord::testing
