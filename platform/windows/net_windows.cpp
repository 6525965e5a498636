/*
 * Provides IPv4 lookup, a non-blocking UDP socket and a TCP reachability probe on Winsock. Lookup,
 * socket opening and the probe first make sure Winsock has started; sending and receiving rely on
 * a socket that was opened that way. Endpoints hold address and port in host byte order and are
 * converted only where they meet a sockaddr. A UdpSocket owns its handle, with -1 marking one that
 * owns nothing.
 */
#include "vyre/platform/net.hpp"

#include "winsock.hpp"

#include <mswsock.h>

#include <cstdint>
#include <string>
#include <utility>

namespace vyre::platform {

// A socket is kept in the class's number: Winsock sockets are kernel handles, small multiples of
// four that fit in 32 bits.
namespace {
// Going through unsigned widens the number with zeros; a direct cast from int would extend the
// sign into the upper 32 bits.
SOCKET as_socket(int fd) { return static_cast<SOCKET>(static_cast<std::uintptr_t>(static_cast<unsigned>(fd))); }
int as_fd(SOCKET s) { return static_cast<int>(s); }

sockaddr_in to_sockaddr(const Ipv4Endpoint& e) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(e.addr);
    sa.sin_port = htons(e.port);
    return sa;
}

// A socket that child processes do not inherit.
SOCKET open_socket(int type, int proto) {
    SOCKET s = ::WSASocketW(AF_INET, type, proto, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    return s;
}
} // namespace

std::optional<Ipv4Endpoint> resolve_ipv4_endpoint(std::string_view host, std::uint16_t port) {
    if (!win::winsock_ready()) return std::nullopt;
    const std::string h(host);
    in_addr literal{};
    // A dotted literal is answered here without asking the resolver.
    if (::inet_pton(AF_INET, h.c_str(), &literal) == 1) return Ipv4Endpoint{ntohl(literal.s_addr), port};
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(h.c_str(), service.c_str(), &hints, &res) != 0) return std::nullopt;
    std::optional<Ipv4Endpoint> out;
    for (addrinfo* a = res; a; a = a->ai_next) {
        // AF_UNSPEC may bring IPv6 results too, so the first IPv4 entry is taken. A host with only
        // IPv6 addresses gives no value even though the lookup worked.
        if (a->ai_family != AF_INET) continue;
        const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        out = Ipv4Endpoint{ntohl(sin->sin_addr.s_addr), port};
        break;
    }
    ::freeaddrinfo(res);
    return out;
}

std::optional<UdpSocket> UdpSocket::open_any(std::size_t receive_buffer) {
    if (!win::winsock_ready()) return std::nullopt;
    SOCKET s = open_socket(SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return std::nullopt;
    // The port stays 0 from the initialiser, which lets the system choose a free one.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::closesocket(s);
        return std::nullopt;
    }
    // An ICMP "port unreachable" for an earlier probe must not fail the next receive.
    BOOL no_reset = FALSE;
    DWORD ignored = 0;
    (void)::WSAIoctl(s, SIO_UDP_CONNRESET, &no_reset, sizeof no_reset, nullptr, 0, &ignored, nullptr, nullptr);
    if (receive_buffer > 0) {
        // The option takes an int, so larger requests are capped at 0x7fffffff. It is only a wish:
        // a refusal is ignored and the socket is still returned.
        int want = receive_buffer > 0x7fffffff ? 0x7fffffff : static_cast<int>(receive_buffer);
        (void)::setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&want), sizeof want);
    }
    // Non-blocking mode is what lets receive return at once when its wait is zero or nothing has
    // arrived.
    u_long nonblocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonblocking);
    return UdpSocket(as_fd(s));
}

UdpSocket::UdpSocket(UdpSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    // Without this check a self-assignment would close the socket and then keep its number.
    if (this != &other) {
        if (fd_ >= 0) ::closesocket(as_socket(fd_));
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}
UdpSocket::~UdpSocket() {
    if (fd_ >= 0) ::closesocket(as_socket(fd_));
}

// True means that the system took the whole datagram for sending, not that it arrived.
bool UdpSocket::send_to(const Ipv4Endpoint& to, std::span<const std::uint8_t> bytes) {
    sockaddr_in sa = to_sockaddr(to);
    int n = ::sendto(as_socket(fd_), reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), 0,
                     reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    return n == static_cast<int>(bytes.size());
}

// Gives no value on timeout, on error or when nothing is queued. A wait of zero or less skips the
// poll and only looks at what is already there.
std::optional<UdpSocket::Datagram> UdpSocket::receive(std::span<std::uint8_t> buffer, std::chrono::nanoseconds wait) {
    const SOCKET s = as_socket(fd_);
    if (wait.count() > 0) {
        WSAPOLLFD p{s, POLLRDNORM, 0};
        // Rounded up to whole milliseconds, the resolution Winsock waits in.
        const auto ms = (wait.count() + 999'999) / 1'000'000;
        // The rounding turns 1 ns into 1 ms and 1,500,000 ns into 2 ms, so a short positive wait
        // does not become a poll of zero. Both a timeout (0) and a failure (negative) end here.
        if (::WSAPoll(&p, 1, static_cast<INT>(ms > 0x7fffffff ? 0x7fffffff : ms)) <= 0) return std::nullopt;
    }
    sockaddr_in from{};
    int from_len = sizeof from;
    int n = ::recvfrom(s, reinterpret_cast<char*>(buffer.data()), static_cast<int>(buffer.size()), 0,
                       reinterpret_cast<sockaddr*>(&from), &from_len);
    Datagram d;
    if (n < 0) {
        // A datagram longer than the buffer: its beginning was kept, its full length is not told.
        if (::WSAGetLastError() != WSAEMSGSIZE) return std::nullopt;
        // One more than the buffer holds, for example 1401 for 1400 bytes, so the size exceeds the
        // valid data: check truncated before using it as a length.
        d.size = buffer.size() + 1;
        d.truncated = true;
    } else {
        d.size = static_cast<std::size_t>(n);
    }
    if (from.sin_family == AF_INET) d.from = Ipv4Endpoint{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};
    return d;
}

// Tells whether a TCP connection can be made within the timeout. The socket is closed either way
// and no data is sent.
bool tcp_connect_probe(const Ipv4Endpoint& to, std::chrono::milliseconds timeout) {
    if (!win::winsock_ready()) return false;
    SOCKET s = open_socket(SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return false;
    u_long nonblocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonblocking);
    sockaddr_in sa = to_sockaddr(to);
    bool ok = false;
    if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        ok = true;
    } else if (::WSAGetLastError() == WSAEWOULDBLOCK) {
        // Winsock reports a failed connect in the exception set, not the writable one. Without the
        // second set, a refused connection would use up the whole timeout.
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(s, &writable);
        FD_SET(s, &failed);
        // Split into seconds and microseconds: 2500 ms becomes 2 s and 500,000 µs.
        timeval tv{static_cast<long>(timeout.count() / 1000), static_cast<long>((timeout.count() % 1000) * 1000)};
        if (::select(0, nullptr, &writable, &failed, &tv) > 0 && FD_ISSET(s, &writable)) {
            // SO_ERROR holds the outcome of the connect, so a writable socket counts only if it
            // reads 0.
            int err = 0;
            int len = sizeof err;
            ok = ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) == 0 && err == 0;
        }
    }
    ::closesocket(s);
    return ok;
}

} // namespace vyre::platform
