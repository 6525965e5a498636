#pragma once
// Raw IPv4 sockets on the loopback for the fakes of tests that need byte-level control (a game
// server's UDP port, a full TCP backlog, a client that sends half a request). Linux: BSD sockets;
// Windows: Winsock, started on first use.
#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace vyre::testing::sock {

#ifdef _WIN32
using Socket = SOCKET;
inline const Socket kInvalid = INVALID_SOCKET;
#else
using Socket = int;
inline const Socket kInvalid = -1;
#endif

inline sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    return sa;
}

// An IPv4 socket of `type` (SOCK_STREAM, SOCK_DGRAM).
inline Socket open(int type) {
#ifdef _WIN32
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
#endif
    return ::socket(AF_INET, type, 0);
}

inline void close(Socket s) {
    if (s == kInvalid) return;
#ifdef _WIN32
    ::closesocket(s);
#else
    ::close(s);
#endif
}

inline bool bind_loopback(Socket s, std::uint16_t port = 0) {
    const sockaddr_in sa = loopback(port);
    return ::bind(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
}

inline std::uint16_t port_of(Socket s) {
    sockaddr_in sa{};
#ifdef _WIN32
    int len = sizeof sa;
#else
    socklen_t len = sizeof sa;
#endif
    ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
    return ntohs(sa.sin_port);
}

inline bool connect_loopback(Socket s, std::uint16_t port) {
    const sockaddr_in sa = loopback(port);
    return ::connect(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
}

inline void set_nonblocking(Socket s) {
#ifdef _WIN32
    u_long on = 1;
    ::ioctlsocket(s, FIONBIO, &on);
#else
    ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK);
#endif
}

// Whether something can be read within `ms` milliseconds.
inline bool wait_readable(Socket s, int ms) {
#ifdef _WIN32
    WSAPOLLFD p{s, POLLRDNORM, 0};
    return ::WSAPoll(&p, 1, ms) > 0;
#else
    pollfd p{s, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
#endif
}

// Whether something can be sent within `ms` milliseconds (a connection under way: it is made).
inline bool wait_writable(Socket s, int ms) {
#ifdef _WIN32
    WSAPOLLFD p{s, POLLWRNORM, 0};
    return ::WSAPoll(&p, 1, ms) > 0;
#else
    pollfd p{s, POLLOUT, 0};
    return ::poll(&p, 1, ms) > 0;
#endif
}

// Sends; a closed peer is a failed send, never a signal.
inline long send(Socket s, const void* data, std::size_t n) {
#ifdef _WIN32
    return ::send(s, static_cast<const char*>(data), static_cast<int>(n), 0);
#else
    return ::send(s, data, n, MSG_NOSIGNAL);
#endif
}

inline long recv(Socket s, void* data, std::size_t n) {
#ifdef _WIN32
    return ::recv(s, static_cast<char*>(data), static_cast<int>(n), 0);
#else
    return ::recv(s, data, n, 0);
#endif
}

inline long recv_from(Socket s, void* data, std::size_t n, sockaddr_in& from) {
#ifdef _WIN32
    int len = sizeof from;
    return ::recvfrom(s, static_cast<char*>(data), static_cast<int>(n), 0, reinterpret_cast<sockaddr*>(&from), &len);
#else
    socklen_t len = sizeof from;
    return ::recvfrom(s, data, n, 0, reinterpret_cast<sockaddr*>(&from), &len);
#endif
}

inline long send_to(Socket s, const void* data, std::size_t n, const sockaddr_in& to) {
#ifdef _WIN32
    return ::sendto(s, static_cast<const char*>(data), static_cast<int>(n), 0, reinterpret_cast<const sockaddr*>(&to),
                    sizeof to);
#else
    return ::sendto(s, data, n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
#endif
}

inline void shutdown_write(Socket s) {
#ifdef _WIN32
    ::shutdown(s, SD_SEND);
#else
    ::shutdown(s, SHUT_WR);
#endif
}

} // namespace vyre::testing::sock
