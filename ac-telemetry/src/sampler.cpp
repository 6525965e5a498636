/*
 * Collects a sample about ten times a second from two shared memory pages while the game is live,
 * and returns them all when told to stop. The loop retries until both pages open, then keeps them
 * open and follows a fixed schedule. Clock, sleep and page opening come through Timing, so other
 * implementations can drive it.
 */
#include "ac/telemetry/sampler.hpp"

#include <chrono>

namespace ac::telemetry {

using namespace std::chrono_literals;
using ns = std::chrono::nanoseconds;

namespace {
// Slightly more than 0.1 s, so that a tick never lands before the game's next physics step.
constexpr ns kTick{100'000'001};
constexpr ns kRetry = 1s;
} // namespace

TelemetrySample read_sample(const SharedPage& ph, const SharedPage& gr) {
    TelemetrySample s;
    s.speed_kmh = ph.read<float>(physics::kSpeedKmh);
    s.gas = ph.read<float>(physics::kGas);
    s.brake = ph.read<float>(physics::kBrake);
    s.gear = ph.read<std::int32_t>(physics::kGear);
    s.steer = ph.read<float>(physics::kSteer);
    s.vel_x = ph.read<float>(physics::kVelocity);
    // The vector's three floats lie 4 bytes apart.
    s.vel_y = ph.read<float>(physics::kVelocity + 4);
    s.vel_z = ph.read<float>(physics::kVelocity + 8);
    s.pos_a_x = gr.read<float>(graphics::kPosA);
    s.pos_a_y = gr.read<float>(graphics::kPosA + 4);
    s.pos_a_z = gr.read<float>(graphics::kPosA + 8);
    s.pos_b_x = gr.read<float>(graphics::kPosB);
    s.pos_b_y = gr.read<float>(graphics::kPosB + 4);
    s.pos_b_z = gr.read<float>(graphics::kPosB + 8);
    return s;
}

std::vector<TelemetrySample> telemetry_sampler_loop(const std::atomic<bool>& stop, const Timing& timing,
                                                    std::size_t cap) {
    std::vector<TelemetrySample> samples;
    ns tick = timing.now();
    if (stop.load()) return samples;

    // Both pages are needed; one without the other is closed again.
    std::optional<SharedPage> ph, gr;
    for (;;) {
        ph = timing.open_page(kPhysicsPage, kPhysicsPageSize);
        gr = timing.open_page(kGraphicsPage, kGraphicsPageSize);
        if (ph && gr) break;
        ph.reset();
        gr.reset();
        timing.sleep(kRetry);
        // Restarted after each wait, so the time spent without pages does not make the first tick
        // late.
        tick = timing.now();
        if (stop.load()) return samples;
    }

    for (;;) {
        // Counted from the last due time, not from waking, so oversleeping does not add up: waking
        // at 103 ms still leaves the next tick due at about 200 ms.
        const ns next = tick + kTick;
        const ns current = timing.now();
        if (current < next) {
            timing.sleep(next - current);
            tick = next;
        } else {
            tick = current; // late: the schedule restarts from now, missed ticks are not made up
        }
        if (stop.load()) return samples;
        // A full list keeps its earliest samples, and the loop runs on until stopped.
        if (gr->read<std::int32_t>(graphics::kStatus) == kStatusLive && samples.size() < cap)
            samples.push_back(read_sample(*ph, *gr));
    }
}

TelemetrySampler start_telemetry_sampler(Timing timing, std::size_t cap) {
    return TelemetrySampler::start("vizido-telemetry", [timing = std::move(timing), cap](const std::atomic<bool>& stop) {
        return telemetry_sampler_loop(stop, timing, cap);
    });
}

} // namespace ac::telemetry
