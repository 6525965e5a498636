#pragma once
// A drive's recording (speed, drift angle, steering, pedals, gear and position ten times a
// second) built from the sampler's samples, and the drift summary computed from it. All
// arithmetic is in 32-bit floats, sums taken in sample order.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "ac/telemetry/sampler.hpp"

namespace ac::telemetry {

struct Recording {
    float hz = 10;
    std::vector<float> speed; // km/h, to 0.1
    std::vector<float> angle; // drift angle in degrees, to 0.1; 0 when !angle_ok
    std::vector<float> steer; // degrees, to 0.1
    std::vector<float> gas;   // to 0.01
    std::vector<float> brake; // to 0.01
    std::vector<std::int32_t> gear; // the game's gear minus one
    std::vector<float> x;     // metres, to 0.1; 0 when !position_ok
    std::vector<float> z;
    bool angle_ok = false;
    bool position_ok = false;
    bool operator==(const Recording&) const = default;
};

// Fewer than this many samples make no recording.
inline constexpr std::size_t kMinSamples = 20;

std::optional<Recording> build_recording(std::span<const TelemetrySample> samples);

// Rounds to a step of 1/scale (scale 10 or 100), halves away from zero; a value that is not
// finite, or whose scaled form is not, becomes 0.
float round_to(float v, float scale);

struct Summary {
    float seconds = 0;
    float distance_km = 0;
    float top_speed = 0;
    float max_angle = 0;
    float avg_drift_angle = 0;
    float drift_seconds = 0;
    float drift_share = 0;
    float longest_drift = 0;
    std::uint32_t drifts = 0;
    bool angle_ok = false;
    bool operator==(const Summary&) const = default;
};

Summary summarize_recording(const Recording& rec);

// The summary's JSON object, members in order, floats written at 32 bits.
nlohmann::ordered_json summary_json(const Summary& s);

} // namespace ac::telemetry
