/*
 * Connects to a local Discord client over its Unix domain socket and moves exact byte counts
 * through the connection. open_discord_pipe walks socket_folders in order, skips a candidate
 * unless private_folder and own_socket both accept it, and hands the connected descriptor to a
 * LocalStream, which then owns it. write_all has no time limit, while read_exact is bounded by a
 * deadline. A descriptor of -1 marks an empty stream, which both report as EBADF.
 */
#include "vyre/platform/local_stream.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "vyre/platform/fs.hpp"

namespace vyre::platform {

LocalStream& LocalStream::operator=(LocalStream&& o) noexcept {
    if (this != &o) {
        // The old descriptor would leak if it were overwritten. Closing first is also why
        // self-assignment is tested: it would close the descriptor being kept.
        close();
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

void LocalStream::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::expected<void, std::string> LocalStream::write_all(const void* data, std::size_t n) {
    if (fd_ < 0) return std::unexpected(os_error_text(EBADF));
    const auto* p = static_cast<const char*>(data);
    while (n > 0) {
        // The kernel may take only part of the bytes, so the loop advances by what was sent.
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE that could
        // end the process.
        ssize_t w = ::send(fd_, p, n, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        if (w == 0) return std::unexpected(os_error_text(EPIPE));
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return {};
}

// The deadline covers the whole read, not each piece. After a failure, bytes already received are
// gone from the stream, so the caller can't retry from the start of the message.
std::expected<void, std::string> LocalStream::read_exact(void* data, std::size_t n,
                                                         std::chrono::steady_clock::time_point deadline) {
    if (fd_ < 0) return std::unexpected(os_error_text(EBADF));
    auto* p = static_cast<char*>(data);
    while (n > 0) {
        // Rounds up so that 0.4 ms left polls for 1 ms; rounding down would give 0 and report a
        // timeout too early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return std::unexpected(std::string("timed out"));
        pollfd pfd{fd_, POLLIN, 0};
        int r = ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
        if (r < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        if (r == 0) return std::unexpected(std::string("timed out"));
        ssize_t got = ::recv(fd_, p, n, 0);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::unexpected(os_error_text(errno));
        }
        if (got == 0) return std::unexpected(std::string("the pipe was closed"));
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return {};
}

namespace {

// A folder of this user's alone: owned by them, and no one else may add or replace a name in it.
bool private_folder(const std::string& dir) {
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A socket this user made.
bool own_socket(const std::string& path) {
    struct stat st {};
    // lstat looks at the name itself, so a symbolic link is refused even when it leads to a socket
    // of this user.
    return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid();
}

std::vector<std::string> socket_folders() {
    std::vector<std::string> dirs;
    auto add = [&](const char* v) {
        if (v && *v) dirs.emplace_back(v);
    };
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
        dirs.emplace_back(run);
        dirs.emplace_back(std::string(run) + "/app/com.discordapp.Discord");
        dirs.emplace_back(std::string(run) + "/snap.discord");
    }
    add(std::getenv("TMPDIR"));
    dirs.emplace_back("/tmp");
    return dirs;
}

} // namespace

std::optional<LocalStream> open_discord_pipe(int n) {
    if (n < 0 || n > 9) return std::nullopt;
    const std::string name = "discord-ipc-" + std::to_string(n);
    for (const std::string& dir : socket_folders()) {
        const std::string path = dir + "/" + name;
        if (!private_folder(dir) || !own_socket(path)) continue;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The terminating null must fit too: with Linux's 108-byte sun_path, a path of 107
        // characters is the longest accepted.
        if (path.size() >= sizeof(addr.sun_path)) continue;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Running out of descriptors is no fault of this folder, so the search ends here.
        if (fd < 0) return std::nullopt;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) return LocalStream(fd);
        ::close(fd);
    }
    return std::nullopt;
}

} // namespace vyre::platform
