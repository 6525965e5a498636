#pragma once
// Timing game servers: all UDP probes of a batch go out on one socket, and servers that do not
// answer them are timed by a TCP connection to their HTTP port instead.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vyre/platform/net.hpp"

namespace ac::online {

struct PingTarget {
    std::string ip;
    std::uint16_t port = 0;  // UDP
    std::uint16_t cport = 0; // HTTP (TCP)
};

using PingTime = std::optional<std::uint32_t>; // whole milliseconds, at most 9999

// The probe and the test a reply must pass.
inline constexpr std::uint8_t kPingProbe[4] = {0xC8, 0x00, 0x00, 0x00};
inline constexpr std::size_t kPingReplyMin = 3;
inline constexpr std::size_t kPingReplyMax = 16;

// The UDP phase: two cycles of probes, each followed by an 800 ms listening window.
std::vector<PingTime> ping_servers(const std::vector<std::pair<std::string, std::uint16_t>>& targets);

// The socket and the clock of the UDP phase: a socket of its own and the steady clock above; a
// scripted network with a clock of its own in tests.
struct PingUdp {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<bool(const vyre::platform::Ipv4Endpoint& to, std::span<const std::uint8_t> bytes)> send_to;
    // Waits at most `wait` for one datagram (vyre::platform::UdpSocket::receive).
    std::function<std::optional<vyre::platform::UdpSocket::Datagram>(std::span<std::uint8_t> buffer,
                                                                     std::chrono::nanoseconds wait)>
        receive;
};
std::vector<PingTime> ping_servers(const std::vector<std::pair<std::string, std::uint16_t>>& targets, const PingUdp& udp);

// The TCP phase: at most 32 threads, 2 s per connection attempt.
std::vector<PingTime> tcp_ping_fallback(const std::vector<std::pair<std::string, std::uint16_t>>& targets);

// Both phases; one time (or none) per target, in the targets' order. Targets whose address is not
// an IPv4 literal or host name are never probed.
std::vector<PingTime> ping_targets(const std::vector<PingTarget>& targets);

} // namespace ac::online
