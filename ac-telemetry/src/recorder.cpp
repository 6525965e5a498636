/*
 * Turns raw telemetry samples into rounded lists, one per channel, and condenses such a recording
 * into driving totals. Building first tests whether velocity and position agree with the reported
 * speed; channels that fail are filled with zeros so that the lists stay equally long. The summary
 * works from the stored lists and the angle flag, not from the samples, so its figures rest on
 * rounded values.
 */
#include "ac/telemetry/recorder.hpp"

#include <cmath>

#include <ac/core/json.hpp>

namespace ac::telemetry {

namespace {
constexpr float kDegPerRad = 57.29578f;

bool fast(float speed) { return speed > 15.0f; }

// The smaller of two sums; one that is not a number gives way to the other.
float min_of(float a, float b) { return std::fmin(a, b); }
} // namespace

// A scale of 10 keeps one decimal: 12.34 becomes 123.4, then 123, then 12.3. Values that are not
// finite, or overflow when scaled, become 0.
float round_to(float v, float scale) {
    if (!std::isfinite(v)) return 0.0f;
    const float scaled = v * scale;
    if (!std::isfinite(scaled)) return 0.0f;
    return std::round(scaled) / scale;
}

std::optional<Recording> build_recording(std::span<const TelemetrySample> samples) {
    const std::size_t n = samples.size();
    if (n < kMinSamples) return std::nullopt;

    // Angle test: the velocity vector must agree with the reported speed.
    std::size_t fast_count = 0, agree = 0;
    for (const auto& s : samples) {
        if (!fast(s.speed_kmh)) continue;
        ++fast_count;
        const float h = std::hypot(s.vel_x, s.vel_z);
        // The factor 3.6 turns m/s into km/h. At 100 km/h the two speeds may differ by 27, a
        // quarter plus 2.
        if (std::fabs(3.6f * h - s.speed_kmh) <= 0.25f * s.speed_kmh + 2.0f) ++agree;
    }
    // At least 80 percent must agree, so 8 of 10 passes and 7 does not. Without fast samples the
    // test fails.
    const bool angle_ok = fast_count > 0 && 10 * agree >= 8 * fast_count;

    // Position test: which reading moves as far as the speed says, and whether either does.
    std::size_t count = 0;
    float err_a = 0, err_b = 0;
    for (std::size_t i = 1; i < n; ++i) {
        const auto& c = samples[i];
        const auto& p = samples[i - 1];
        if (!fast(c.speed_kmh)) continue;
        ++count;
        // Distance expected in the 0.1 s between samples: 72 km/h is 20 m/s, hence 2 m. It must
        // agree with the rate of 10 stored below.
        const float expected = c.speed_kmh / 3.6f * 0.1f;
        err_a += std::fabs(std::hypot(c.pos_a_x - p.pos_a_x, c.pos_a_z - p.pos_a_z) - expected);
        err_b += std::fabs(std::hypot(c.pos_b_x - p.pos_b_x, c.pos_b_z - p.pos_b_z) - expected);
    }
    const bool position_ok = count > 0 && min_of(err_a, err_b) / static_cast<float>(count) < 1.5f;
    const bool use_b = err_a > err_b;

    Recording r;
    r.hz = 10.0f;
    r.angle_ok = angle_ok;
    r.position_ok = position_ok;
    for (auto* list : {&r.speed, &r.angle, &r.steer, &r.gas, &r.brake, &r.x, &r.z}) list->reserve(n);
    r.gear.reserve(n);
    for (const auto& s : samples) {
        r.speed.push_back(round_to(s.speed_kmh, 10.0f));
        float angle = 0.0f;
        // At very low speed the direction of the velocity means little, so the angle stays 0.
        // Motion along positive z gives 0 degrees and along positive x gives 90.
        if (s.speed_kmh > 5.0f && angle_ok && std::hypot(s.vel_x, s.vel_z) >= 1.0f)
            angle = round_to(std::atan2(s.vel_x, s.vel_z) * kDegPerRad, 10.0f);
        r.angle.push_back(angle);
        r.steer.push_back(round_to(s.steer * kDegPerRad, 10.0f));
        r.gas.push_back(round_to(s.gas, 100.0f));
        r.brake.push_back(round_to(s.brake, 100.0f));
        // Stores the gear one lower, so 0 becomes -1. Subtracting as unsigned avoids signed
        // overflow at the lowest value.
        r.gear.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(s.gear) - 1u));
        if (position_ok) {
            r.x.push_back(round_to(use_b ? s.pos_b_x : s.pos_a_x, 10.0f));
            r.z.push_back(round_to(use_b ? s.pos_b_z : s.pos_a_z, 10.0f));
        } else {
            r.x.push_back(0.0f);
            r.z.push_back(0.0f);
        }
    }
    return r;
}

Summary summarize_recording(const Recording& rec) {
    Summary out;
    // A rate below 1 is treated as 1, which prevents a division by zero.
    const float dt = 1.0f / std::fmax(rec.hz, 1.0f);
    const std::size_t n = rec.speed.size();
    out.seconds = dt * static_cast<float>(n);
    out.angle_ok = rec.angle_ok;

    float moving = 0;
    float angle_sum = 0;
    std::uint32_t drifting_samples = 0;
    float run = 0, gap = 0;
    // Closes the current drift and counts it only if it lasted at least one second; shorter ones
    // still add to drift_seconds.
    auto end_run = [&] {
        if (run >= 1.0f) {
            ++out.drifts;
            out.longest_drift = std::fmax(out.longest_drift, run);
        }
        run = 0;
        gap = 0;
    };
    for (std::size_t i = 0; i < n; ++i) {
        const float s = rec.speed[i];
        out.distance_km += s / 3600.0f * dt;
        out.top_speed = std::fmax(out.top_speed, s);
        if (s > 5.0f) moving += dt;
        if (!rec.angle_ok) continue;
        const float a = std::fabs(i < rec.angle.size() ? rec.angle[i] : 0.0f);
        const bool drifting = a > 12.0f && a < 120.0f && s > 20.0f;
        if (drifting) {
            out.max_angle = std::fmax(out.max_angle, a);
            angle_sum += a;
            ++drifting_samples;
            out.drift_seconds += dt;
            // A short gap joins the run once drifting resumes: 0.8 s, a gap of 0.3 s and 0.5 s
            // more make one drift of 1.6 s, while drift_seconds grows by 1.3.
            run += gap + dt;
            gap = 0;
        } else if (run > 0.0f) {
            gap += dt;
            if (gap > 0.4f) end_run();
        }
    }
    // A drift still open at the last sample has no long gap to end it, so it is closed here.
    if (rec.angle_ok) end_run();
    out.avg_drift_angle = drifting_samples > 0 ? angle_sum / static_cast<float>(drifting_samples) : 0.0f;
    // Both sums grow in steps of dt, and the cap keeps the share within 1.
    out.drift_share = moving > 0.0f ? std::fmin(out.drift_seconds / moving, 1.0f) : 0.0f;
    return out;
}

nlohmann::ordered_json summary_json(const Summary& s) {
    using ac::core::f32;
    nlohmann::ordered_json o;
    o["seconds"] = f32(s.seconds);
    o["distance_km"] = f32(s.distance_km);
    o["top_speed"] = f32(s.top_speed);
    o["max_angle"] = f32(s.max_angle);
    o["avg_drift_angle"] = f32(s.avg_drift_angle);
    o["drift_seconds"] = f32(s.drift_seconds);
    o["drift_share"] = f32(s.drift_share);
    o["longest_drift"] = f32(s.longest_drift);
    o["drifts"] = s.drifts;
    o["angle_ok"] = s.angle_ok;
    return o;
}

} // namespace ac::telemetry
