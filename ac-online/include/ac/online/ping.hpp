#pragma once
// Timing game servers: all UDP probes of a batch go out on one socket, and servers that do not
// answer them are timed by a TCP connection to their HTTP port instead.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// The TCP phase: at most 32 threads, 2 s per connection attempt.
std::vector<PingTime> tcp_ping_fallback(const std::vector<std::pair<std::string, std::uint16_t>>& targets);

// Both phases; one time (or none) per target, in the targets' order. Targets whose address is not
// an IPv4 literal or host name are never probed.
std::vector<PingTime> ping_targets(const std::vector<PingTarget>& targets);

} // namespace ac::online
