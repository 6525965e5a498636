#pragma once
// The telemetry sampler: ten times a second while the game is live, on the thread
// "vizido-telemetry", it copies the car's speed, pedals, gear, steering, velocity and position
// from the game's pages.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "ac/telemetry/measuring_thread.hpp"
#include "ac/telemetry/shm.hpp"

namespace ac::telemetry {

struct TelemetrySample {
    float speed_kmh = 0;
    float gas = 0;
    float brake = 0;
    std::int32_t gear = 0;
    float steer = 0; // radians
    float vel_x = 0, vel_y = 0, vel_z = 0;
    float pos_a_x = 0, pos_a_y = 0, pos_a_z = 0;
    float pos_b_x = 0, pos_b_y = 0, pos_b_z = 0;
};

// Four hours at ten samples a second.
inline constexpr std::size_t kMaxSamples = 144'000;
inline constexpr std::size_t kPhysicsPageSize = 584;
inline constexpr std::size_t kGraphicsPageSize = 268;

// The fourteen values of one sample, read from the two pages.
TelemetrySample read_sample(const SharedPage& physics_page, const SharedPage& graphics_page);

// The body of the sampler's thread: samples until `stop` is raised; at most `cap` samples.
std::vector<TelemetrySample> telemetry_sampler_loop(const std::atomic<bool>& stop, const Timing& timing,
                                                    std::size_t cap = kMaxSamples);

using TelemetrySampler = MeasuringThread<std::vector<TelemetrySample>>;

TelemetrySampler start_telemetry_sampler(Timing timing = real_timing(), std::size_t cap = kMaxSamples);

} // namespace ac::telemetry
