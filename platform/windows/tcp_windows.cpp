/*
 * Loopback TCP over Winsock: listen_loopback makes a non-blocking Listener, whose accept hands out
 * blocking Stream objects that read and write bytes. Stream and Listener each own one socket, with
 * a negative number meaning none, and close it before taking over another by move assignment.
 * Reads report no error of their own: they return whatever arrived, possibly nothing. Winsock has
 * to be ready before the first socket is made, which listen_loopback checks.
 */
#include "vyre/platform/tcp.hpp"

#include "winsock.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>

#include "vyre/platform/fs.hpp"

namespace vyre::platform::tcp {

// A socket is kept in the class's number: Winsock sockets are kernel handles, small multiples of
// four that fit in 32 bits.
namespace {
SOCKET as_socket(int fd) { return static_cast<SOCKET>(static_cast<std::uintptr_t>(static_cast<unsigned>(fd))); }

bool set_nonblocking(SOCKET s, bool on) {
    u_long mode = on ? 1 : 0;
    return ::ioctlsocket(s, FIONBIO, &mode) == 0;
}

std::string last_socket_error() { return os_error_text(::WSAGetLastError()); }
} // namespace

Stream& Stream::operator=(Stream&& o) noexcept {
    // Without this check a self-move would close the very socket it is meant to keep.
    if (this != &o) {
        close();
        fd_ = o.release();
    }
    return *this;
}

// The flag is inverted because FIONBIO switches non-blocking mode on.
bool Stream::set_blocking(bool on) { return fd_ >= 0 && set_nonblocking(as_socket(fd_), !on); }

bool Stream::set_receive_timeout(std::chrono::milliseconds timeout) {
    if (fd_ < 0) return false;
    // Winsock reads a timeout of 0 as no limit, so zero and negative values both let a receive
    // wait indefinitely.
    const DWORD ms = static_cast<DWORD>(timeout.count() < 0 ? 0 : timeout.count());
    return ::setsockopt(as_socket(fd_), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms) == 0;
}

std::string Stream::read_once(std::size_t max) {
    if (fd_ < 0 || max == 0) return {};
    // recv takes its length as an int, hence the cap. The whole buffer is allocated up front, so
    // the cost follows max and not what arrives.
    std::string buf(max > 0x7fffffff ? 0x7fffffff : max, '\0');
    const int n = ::recv(as_socket(fd_), buf.data(), static_cast<int>(buf.size()), 0);
    // A closed connection, an error and a timeout all look the same to the caller: an empty
    // string.
    if (n <= 0) return {};
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

// Collects bytes until a newline is in, max is reached, the time is up or the connection ends, and
// returns what it has in each case. The result may lack the newline, or hold bytes after it, since
// data is received in blocks and not cut at the line's end.
std::string Stream::read_line(std::size_t max, std::chrono::milliseconds within) {
    std::string out;
    if (fd_ < 0 || max == 0) return out;
    // One deadline covers the whole line, so a peer that sends a byte at a time cannot extend the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + within;
    char buf[4096];
    while (out.size() < max && out.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        WSAPOLLFD pfd{as_socket(fd_), POLLRDNORM, 0};
        const int r = ::WSAPoll(&pfd, 1, static_cast<INT>(left));
        // Zero means the time ran out, a negative number that the poll failed.
        if (r <= 0) break;
        // The socket is readable: this receive does not wait, whatever its blocking mode.
        const int want = static_cast<int>(std::min<std::size_t>(sizeof buf, max - out.size()));
        // With max 5000, the first receive asks for 4096 bytes and, if all of them come, the next
        // for 904.
        const int n = ::recv(as_socket(fd_), buf, want, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

bool Stream::write_all(std::string_view bytes) {
    if (fd_ < 0) return false;
    while (!bytes.empty()) {
        // Pieces of at most 1 MiB keep the length within an int. send may take less than offered,
        // so the loop drops only what was taken. On false, part of the data may already be sent.
        const int chunk = bytes.size() > (1u << 20) ? (1 << 20) : static_cast<int>(bytes.size());
        const int n = ::send(as_socket(fd_), bytes.data(), chunk, 0);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void Stream::close() {
    if (fd_ >= 0) ::closesocket(as_socket(fd_));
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
    if (fd_ >= 0) ::closesocket(as_socket(fd_));
    fd_ = -1;
}

// An empty optional means there is no connection to take right now and the caller may try again;
// an error means the accept itself failed.
std::expected<std::optional<Stream>, std::string> Listener::accept() {
    const SOCKET s = ::accept(as_socket(fd_), nullptr, nullptr);
    if (s != INVALID_SOCKET) {
        // Windows hands the listener's non-blocking mode on; a new stream starts blocking, as
        // everywhere else, and the caller chooses.
        set_nonblocking(s, false);
        ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
        return std::optional<Stream>(Stream(static_cast<int>(s)));
    }
    const int err = ::WSAGetLastError();
    // A connection that was reset before it was taken is not the listener's failure.
    if (err == WSAEWOULDBLOCK || err == WSAECONNRESET || err == WSAECONNABORTED) return std::optional<Stream>();
    return std::unexpected(os_error_text(err));
}

// Windows lets a listener bind past connections in TIME_WAIT without any option; exclusive use
// keeps a second live listener (of any program) from taking the port.
std::expected<Listener, ListenFailure> listen_loopback(std::uint16_t port) {
    if (!win::winsock_ready()) return std::unexpected(ListenFailure{ListenError::Other, last_socket_error()});
    const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return std::unexpected(ListenFailure{ListenError::Other, last_socket_error()});
    BOOL one = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 128) != 0) {
        // The text is fetched before closesocket, which could replace the last error.
        const std::string err = last_socket_error();
        ::closesocket(s);
        return std::unexpected(ListenFailure{ListenError::InUse, err});
    }
    if (!set_nonblocking(s, true)) {
        const std::string err = last_socket_error();
        ::closesocket(s);
        return std::unexpected(ListenFailure{ListenError::Other, err});
    }
    Listener l;
    l.fd_ = static_cast<int>(s);
    int len = sizeof addr;
    // For port 0 the system picks a free port, so the real number is read back from the socket.
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0) l.port_ = ntohs(addr.sin_port);
    return l;
}

} // namespace vyre::platform::tcp
