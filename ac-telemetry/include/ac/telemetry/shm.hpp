#pragma once
// The game's shared-memory pages: "acpmf_graphics" (frame counter, status, car position) and
// "acpmf_physics" (speed, pedals, gear, steering, velocity). Opened read-only; the game writes them
// while we read, without any synchronisation.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include <vyre/platform/shared_memory.hpp>

namespace ac::telemetry {

using SharedPage = vyre::platform::SharedMemoryView;

inline constexpr std::string_view kGraphicsPage = "acpmf_graphics";
inline constexpr std::string_view kPhysicsPage = "acpmf_physics";

// Byte offsets the readers use.
namespace graphics {
inline constexpr std::size_t kPacketId = 0; // signed 32-bit, grows as frames are published
inline constexpr std::size_t kStatus = 4;   // signed 32-bit: 0 off, 1 replay, 2 live, 3 pause
inline constexpr std::size_t kPosA = 252;   // three floats (reading A)
inline constexpr std::size_t kPosB = 256;   // three floats (reading B)
} // namespace graphics
namespace physics {
inline constexpr std::size_t kGas = 4;
inline constexpr std::size_t kBrake = 8;
inline constexpr std::size_t kGear = 16;
inline constexpr std::size_t kSteer = 24;
inline constexpr std::size_t kSpeedKmh = 28;
inline constexpr std::size_t kVelocity = 568; // three floats, car-local
} // namespace physics

inline constexpr std::int32_t kStatusReplay = 1;
inline constexpr std::int32_t kStatusLive = 2;

// Opens a page read-only with `size` bytes; none when it does not exist or cannot be mapped.
std::optional<SharedPage> open_shared_page(std::string_view name, std::size_t size);

// The clock and the sleep of the measuring threads (tests run them on a virtual clock).
struct Timing {
    // A monotonic reading.
    std::function<std::chrono::nanoseconds()> now;
    std::function<void(std::chrono::nanoseconds)> sleep;
    // Opens a page (open_shared_page unless replaced).
    std::function<std::optional<SharedPage>(std::string_view, std::size_t)> open_page;
};

// The steady clock, a real sleep and the real pages.
Timing real_timing();

} // namespace ac::telemetry
