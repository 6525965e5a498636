/*
 * TCP on the IPv4 loopback address: listen_loopback makes a non-blocking Listener, accept takes a
 * waiting connection from it as a Stream, and the Stream carries the bytes. Each object owns its
 * descriptor, with -1 for none; move assignment closes what the target held before taking over the
 * other's. Reads, writes and accepts interrupted by a signal are retried.
 */
#include "vyre/platform/tcp.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "vyre/platform/fs.hpp"

namespace vyre::platform::tcp {

namespace {
bool set_nonblocking(int fd, bool on) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(fd, F_SETFL, flags) == 0;
}
} // namespace

Stream& Stream::operator=(Stream&& o) noexcept {
    if (this != &o) {
        close();
        fd_ = o.release();
    }
    return *this;
}

bool Stream::set_blocking(bool on) { return fd_ >= 0 && set_nonblocking(fd_, !on); }

bool Stream::set_receive_timeout(std::chrono::milliseconds timeout) {
    if (fd_ < 0) return false;
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    // 1500 ms becomes 1 s and 500000 microseconds. A timeout of zero means waiting without limit.
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    return ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

std::string Stream::read_once(std::size_t max) {
    if (fd_ < 0 || max == 0) return {};
    std::string buf(max, '\0');
    for (;;) {
        ssize_t n = ::recv(fd_, buf.data(), max, 0);
        if (n < 0 && errno == EINTR) continue;
        // A closed connection, an expired timeout and an error all give the same empty string.
        if (n <= 0) return {};
        buf.resize(static_cast<std::size_t>(n));
        return buf;
    }
}

// Stops at a newline, at max bytes, at the deadline, or when the peer closes or fails, so the
// result may lack a newline or carry bytes past it. The time given bounds the whole call, not each
// wait.
std::string Stream::read_line(std::size_t max, std::chrono::milliseconds within) {
    std::string out;
    if (fd_ < 0 || max == 0) return out;
    const auto deadline = std::chrono::steady_clock::now() + within;
    char buf[4096];
    while (out.size() < max && out.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd pfd{fd_, POLLIN, 0};
        const int r = ::poll(&pfd, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        // MSG_DONTWAIT keeps a blocking socket from stalling past the deadline if poll's report no
        // longer holds. The size is capped so that out never exceeds max: with max 5000 and 4096
        // bytes held, at most 904 are requested.
        const ssize_t n = ::recv(fd_, buf, std::min(sizeof buf, max - out.size()), MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

bool Stream::write_all(std::string_view bytes) {
    if (fd_ < 0) return false;
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE.
        // send may take only part of the bytes, so the loop goes on with the rest; false can
        // therefore follow a partial write.
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void Stream::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Listener& Listener::operator=(Listener&& o) noexcept {
    if (this != &o) {
        close();
        fd_ = std::exchange(o.fd_, -1);
        port_ = o.port_;
    }
    return *this;
}

void Listener::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// An empty optional means there is nothing to take right now; an error means that accepting itself
// failed.
std::expected<std::optional<Stream>, std::string> Listener::accept() {
    for (;;) {
        int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            // Linux does not pass the listener's non-blocking mode on; the caller chooses.
            return std::optional<Stream>(Stream(fd));
        }
        if (errno == EINTR) continue;
        // A connection that was reset before it was taken is not the listener's failure.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) return std::optional<Stream>();
        return std::unexpected(os_error_text(errno));
    }
}

std::expected<Listener, ListenFailure> listen_loopback(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(ListenFailure{ListenError::InUse, os_error_text(errno)});
    // Lets a restarted program bind its port while old connections still linger in TIME_WAIT.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
        // Saved first, since close may overwrite errno.
        int err = errno;
        ::close(fd);
        return std::unexpected(ListenFailure{ListenError::InUse, os_error_text(err)});
    }
    if (!set_nonblocking(fd, true)) {
        int err = errno;
        ::close(fd);
        return std::unexpected(ListenFailure{ListenError::Other, os_error_text(err)});
    }
    Listener l;
    l.fd_ = fd;
    socklen_t len = sizeof addr;
    // With port 0 the kernel picks a free port, so the actual one is read back.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) l.port_ = ntohs(addr.sin_port);
    return l;
}

} // namespace vyre::platform::tcp
