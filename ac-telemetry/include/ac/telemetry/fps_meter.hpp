#pragma once
// The FPS meter: polls the graphics page's packet counter four times a second on the thread
// "vizido-fps" while a drive or a benchmark runs, and sums the measurement up as FpsStats.
#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "ac/telemetry/measuring_thread.hpp"
#include "ac/telemetry/shm.hpp"

namespace ac::telemetry {

struct FpsStats {
    double avg = 0;      // frames per second over the measured time
    double min = 0;      // the rate of the slowest window
    double low_1pct = 0; // the mean rate of the slowest 1% of the windows (at least one)
    std::uint32_t windows = 0;
    double seconds = 0;  // measured time (the windows' durations summed)
    bool operator==(const FpsStats&) const = default;
};

// {"avg","min","low_1pct","windows","seconds"}, the floats at 64 bits.
nlohmann::ordered_json fps_stats_json(const FpsStats& s);
// Reads that object back (every member present, `windows` a whole number 0..2^32-1, the others
// any number); none otherwise.
std::optional<FpsStats> fps_stats_from_json(const nlohmann::ordered_json& v);

FpsStats summarize_fps_windows(const std::vector<double>& rates, double total_frames, double total_seconds);

// The body of the meter's thread: measures until `stop` is raised.
FpsStats fps_meter_loop(const std::atomic<bool>& stop, const Timing& timing);

using FpsMeter = MeasuringThread<FpsStats>;

FpsMeter start_fps_meter(Timing timing = real_timing());
// Stops the meter and gives its figures; none without a thread, after a failure, or when no
// window was measured.
std::optional<FpsStats> stop_fps_meter(FpsMeter& meter);

} // namespace ac::telemetry
