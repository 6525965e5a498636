/*
 * Resolves IPv4 endpoints, sends and receives UDP datagrams, and probes whether a TCP port accepts
 * connections. Ipv4Endpoint holds address and port in host byte order; conversion to network order
 * happens at the socket calls. UdpSocket owns its descriptor, with -1 after a move. Failures come
 * back as an empty optional or false, without a reason.
 */
#include "vyre/platform/net.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <utility>

namespace vyre::platform {

namespace {

sockaddr_in to_sockaddr(const Ipv4Endpoint& e) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(e.addr);
    sa.sin_port = htons(e.port);
    return sa;
}

} // namespace

std::optional<Ipv4Endpoint> resolve_ipv4_endpoint(std::string_view host, std::uint16_t port) {
    const std::string h(host);
    in_addr literal{};
    // A dotted address is answered here without a name lookup, which could block on the network.
    if (inet_pton(AF_INET, h.c_str(), &literal) == 1) return Ipv4Endpoint{ntohl(literal.s_addr), port};
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps getaddrinfo from listing the same address once for each type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(h.c_str(), service.c_str(), &hints, &res) != 0) return std::nullopt;
    std::optional<Ipv4Endpoint> out;
    for (addrinfo* a = res; a; a = a->ai_next) {
        // The lookup asks for both families, so IPv6 entries are passed over and the first IPv4
        // one wins. A host with IPv6 addresses alone gives an empty result.
        if (a->ai_family != AF_INET) continue;
        const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        out = Ipv4Endpoint{ntohl(sin->sin_addr.s_addr), port};
        break;
    }
    freeaddrinfo(res);
    return out;
}

std::optional<UdpSocket> UdpSocket::open_any(std::size_t receive_buffer) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    // Port 0 lets the kernel pick a free port.
    sa.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    if (receive_buffer > 0) {
        // The option takes an int, so larger requests are clamped to its maximum. A request of 0
        // keeps the system's default, and a failure to set the size does not fail the open.
        int want = receive_buffer > 0x7fffffff ? 0x7fffffff : static_cast<int>(receive_buffer);
        // The kernel caps SO_RCVBUF at net.core.rmem_max; the privileged form passes it by.
        if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &want, sizeof want) != 0)
            (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &want, sizeof want);
    }
    return UdpSocket(fd);
}

UdpSocket::UdpSocket(UdpSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}
UdpSocket::~UdpSocket() {
    if (fd_ >= 0) ::close(fd_);
}

// Never waits: a full send buffer gives false, just as an error does, and the datagram is dropped.
bool UdpSocket::send_to(const Ipv4Endpoint& to, std::span<const std::uint8_t> bytes) {
    sockaddr_in sa = to_sockaddr(to);
    ssize_t n = ::sendto(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                         reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    return n == static_cast<ssize_t>(bytes.size());
}

std::optional<UdpSocket::Datagram> UdpSocket::receive(std::span<std::uint8_t> buffer, std::chrono::nanoseconds wait) {
    // A wait of zero or less skips the poll and takes only what has already arrived. 1,500,000,000
    // ns becomes 1 s and 500,000,000 ns. A signal during the wait ends it with an empty result.
    if (wait.count() > 0) {
        pollfd p{fd_, POLLIN, 0};
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(wait.count() / 1'000'000'000);
        ts.tv_nsec = static_cast<long>(wait.count() % 1'000'000'000);
        int r = ::ppoll(&p, 1, &ts, nullptr);
        if (r <= 0) return std::nullopt;
    }
    sockaddr_in from{};
    iovec iov{buffer.data(), buffer.size()};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // MSG_TRUNC: the return value is the datagram's real length even when it did not fit.
    ssize_t n = ::recvmsg(fd_, &msg, MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0) return std::nullopt;
    Datagram d;
    // This can exceed the buffer: a 1500-byte datagram in a 1200-byte buffer gives size 1500 and
    // truncated set, with 1200 bytes stored. An empty datagram is a valid result of size 0.
    d.size = static_cast<std::size_t>(n);
    d.truncated = (msg.msg_flags & MSG_TRUNC) != 0 || d.size > buffer.size();
    if (from.sin_family == AF_INET) d.from = Ipv4Endpoint{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};
    return d;
}

bool tcp_connect_probe(const Ipv4Endpoint& to, std::chrono::milliseconds timeout) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    sockaddr_in sa = to_sockaddr(to);
    bool ok = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        ok = true;
    } else if (errno == EINPROGRESS) {
        // A non-blocking connect becomes writable on success and on failure alike, so SO_ERROR has
        // to tell which one it was.
        pollfd p{fd, POLLOUT, 0};
        int r;
        do {
            r = ::poll(&p, 1, static_cast<int>(timeout.count()));
        } while (r < 0 && errno == EINTR);
        if (r > 0) {
            int err = 0;
            socklen_t len = sizeof err;
            ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
        }
    }
    ::close(fd);
    return ok;
}

} // namespace vyre::platform
