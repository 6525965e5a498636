#pragma once
// Small socket helpers for timing game servers: one IPv4 UDP socket that sends probes and reads
// short replies, and a timed TCP connection attempt.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vyre::platform {

// An IPv4 address and port (address in host byte order).
struct Ipv4Endpoint {
    std::uint32_t addr = 0;
    std::uint16_t port = 0;
    bool operator==(const Ipv4Endpoint&) const = default;
};

// The first IPv4 address that the system's resolver gives for `host`, with `port`; none when the
// name does not resolve or only to IPv6 addresses.
std::optional<Ipv4Endpoint> resolve_ipv4_endpoint(std::string_view host, std::uint16_t port);

// A UDP socket bound to 0.0.0.0 with a port of the system's choosing.
class UdpSocket {
public:
    // `receive_buffer`: the kernel's queue for replies (in bytes), so a burst of replies that
    // arrives while probes are still going out is kept; best effort.
    static std::optional<UdpSocket> open_any(std::size_t receive_buffer);

    UdpSocket(UdpSocket&& other) noexcept;
    UdpSocket& operator=(UdpSocket&& other) noexcept;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    ~UdpSocket();

    // Sends one datagram; false when the system refused it.
    bool send_to(const Ipv4Endpoint& to, std::span<const std::uint8_t> bytes);

    struct Datagram {
        std::size_t size = 0;   // the datagram's full length, also when it was longer than the buffer
        bool truncated = false; // longer than the buffer: only its beginning was kept
        Ipv4Endpoint from;
    };
    // Waits at most `wait` for one datagram; none on time-out or error.
    std::optional<Datagram> receive(std::span<std::uint8_t> buffer, std::chrono::nanoseconds wait);

private:
    explicit UdpSocket(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Opens a TCP connection to `to`, waiting at most `timeout`, and closes it at once; true when it
// was established.
bool tcp_connect_probe(const Ipv4Endpoint& to, std::chrono::milliseconds timeout);

} // namespace vyre::platform
