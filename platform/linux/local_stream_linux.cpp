#include "vyre/platform/local_stream.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "vyre/platform/fs.hpp"

namespace vyre::platform {

LocalStream& LocalStream::operator=(LocalStream&& o) noexcept {
    if (this != &o) {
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

std::expected<void, std::string> LocalStream::read_exact(void* data, std::size_t n,
                                                         std::chrono::steady_clock::time_point deadline) {
    if (fd_ < 0) return std::unexpected(os_error_text(EBADF));
    auto* p = static_cast<char*>(data);
    while (n > 0) {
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
        if (path.size() >= sizeof(addr.sun_path)) continue;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return std::nullopt;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) return LocalStream(fd);
        ::close(fd);
    }
    return std::nullopt;
}

namespace {

std::string socket_path(const std::string& name) {
    std::error_code ec;
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    std::filesystem::path dir = run && *run && std::filesystem::is_directory(run, ec)
                                    ? std::filesystem::path(run)
                                    : std::filesystem::temp_directory_path(ec);
    return (dir / (name + ".sock")).string();
}

bool fill_address(const std::string& path, sockaddr_un& addr) {
    addr = sockaddr_un{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr.sun_path)) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

int connect_to(const std::string& path) {
    sockaddr_un addr;
    if (!fill_address(path, addr)) return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) return fd;
    ::close(fd);
    return -1;
}

} // namespace

struct LocalStreamListener::Impl {
    std::string path;
    int lock = -1;
    int fd = -1;
    int wake[2] = {-1, -1}; // close() writes to wake[1]
    ~Impl() {
        if (fd >= 0) {
            ::close(fd);
            ::unlink(path.c_str());
        }
        for (int w : wake)
            if (w >= 0) ::close(w);
        if (lock >= 0) ::close(lock); // gives up the name last
    }
};

LocalStreamListener::LocalStreamListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LocalStreamListener::LocalStreamListener(LocalStreamListener&&) noexcept = default;
LocalStreamListener& LocalStreamListener::operator=(LocalStreamListener&&) noexcept = default;
LocalStreamListener::~LocalStreamListener() = default;

std::expected<LocalStreamListener, LocalStreamListener::Refused> LocalStreamListener::listen(const std::string& name) {
    auto impl = std::make_unique<Impl>();
    impl->path = socket_path(name);
    sockaddr_un addr;
    if (!fill_address(impl->path, addr)) return std::unexpected(Refused{false, os_error_text(ENAMETOOLONG)});
    // The name is claimed by a lock on a file beside the socket, held while the listener lives; a
    // socket file alone cannot tell a live listener from one that died.
    impl->lock = ::open((impl->path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (impl->lock < 0) return std::unexpected(Refused{false, os_error_text(errno)});
    if (::flock(impl->lock, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        return std::unexpected(Refused{err == EWOULDBLOCK, os_error_text(err)});
    }
    if (::pipe2(impl->wake, O_CLOEXEC) != 0) return std::unexpected(Refused{false, os_error_text(errno)});
    ::unlink(impl->path.c_str()); // left behind by a listener that died
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(Refused{false, os_error_text(errno)});
    // The socket is this user's alone from the moment it exists.
    const mode_t old_mask = ::umask(0077);
    const int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
    const int bind_error = errno;
    ::umask(old_mask);
    if (rc != 0) {
        ::close(fd);
        return std::unexpected(Refused{false, os_error_text(bind_error)});
    }
    impl->fd = fd;
    if (::listen(fd, 8) != 0) return std::unexpected(Refused{false, os_error_text(errno)});
    return LocalStreamListener(std::move(impl));
}

std::expected<LocalStream, std::string> LocalStreamListener::accept() {
    if (!impl_) return std::unexpected(std::string("closed"));
    for (;;) {
        pollfd pfd[2] = {{impl_->fd, POLLIN, 0}, {impl_->wake[0], POLLIN, 0}};
        if (::poll(pfd, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        if (pfd[1].revents != 0) return std::unexpected(std::string("closed"));
        int peer = ::accept4(impl_->fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer >= 0) return LocalStream(peer);
        if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN) return std::unexpected(os_error_text(errno));
    }
}

void LocalStreamListener::close() {
    if (impl_ && impl_->wake[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] auto n = ::write(impl_->wake[1], &byte, 1);
    }
}

std::optional<LocalStream> connect_local_stream(const std::string& name) {
    int fd = connect_to(socket_path(name));
    if (fd < 0) return std::nullopt;
    return LocalStream(fd);
}

} // namespace vyre::platform
