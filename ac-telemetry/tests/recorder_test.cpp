#include "ac/telemetry/recorder.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace ac::telemetry {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A car going straight along z at `kmh`, its velocity agreeing and reading B moving with it
// (reading A stands still at its own place).
TelemetrySample straight(float kmh, int i) {
    TelemetrySample s;
    s.speed_kmh = kmh;
    s.vel_z = kmh / 3.6f;
    s.gear = 3;
    s.pos_b_x = 5.0f;
    s.pos_b_z = float(i) * kmh / 36.0f;
    s.pos_a_x = -300.0f;
    s.pos_a_z = 40.0f;
    return s;
}

std::vector<TelemetrySample> drive(std::size_t n, float kmh = 36.0f) {
    std::vector<TelemetrySample> v;
    for (std::size_t i = 0; i < n; ++i) v.push_back(straight(kmh, int(i)));
    return v;
}

TEST(BuildRecording, NeedsTwentySamples) {
    EXPECT_FALSE(build_recording(drive(19)).has_value());
    auto r = build_recording(drive(20));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->hz, 10.0f);
    for (auto* l : {&r->speed, &r->angle, &r->steer, &r->gas, &r->brake, &r->x, &r->z}) EXPECT_EQ(l->size(), 20u);
    EXPECT_EQ(r->gear.size(), 20u);
    EXPECT_TRUE(r->angle_ok);
    EXPECT_TRUE(r->position_ok);
    EXPECT_EQ(r->x[3], 5.0f); // reading B
    EXPECT_EQ(r->z[3], 3.0f);
    EXPECT_EQ(r->gear[0], 2);
}

TEST(BuildRecording, SlowDrivesFailBothTestsButKeepTheirOtherValues) {
    auto samples = drive(20, 15.0f);
    for (auto& s : samples) {
        s.vel_x = 3.0f;
        s.steer = 0.5f;
        s.gas = 0.3f;
        s.brake = 0.1f;
    }
    auto r = build_recording(samples);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->angle_ok);
    EXPECT_FALSE(r->position_ok);
    EXPECT_EQ(r->angle, std::vector<float>(20, 0.0f));
    EXPECT_EQ(r->x, std::vector<float>(20, 0.0f));
    EXPECT_EQ(r->z, std::vector<float>(20, 0.0f));
    EXPECT_EQ(r->speed[0], 15.0f);
    EXPECT_EQ(r->steer[0], 28.6f);
    EXPECT_EQ(r->gas[0], 0.3f);
    EXPECT_EQ(r->brake[0], 0.1f);
    EXPECT_EQ(r->gear[0], 2);
}

TEST(BuildRecording, AngleTestAgreementTable) {
    struct Case {
        int agreeing;         // of 10 fast samples
        float speed, vel;     // the disagreeing samples' speed and velocity (m/s)
        bool ok;
    } cases[] = {
        {8, 100, 0, true},
        {7, 100, 0, false},
        {10, 0, 0, true},
        // At 100 km/h a sample agrees while 3.6 x h lies within 73..127 km/h.
        {0, 100, 73.1f / 3.6f, true},
        {0, 100, 126.9f / 3.6f, true},
        {0, 100, 72.9f / 3.6f, false},
        {0, 100, 127.1f / 3.6f, false},
    };
    for (const auto& c : cases) {
        std::vector<TelemetrySample> v = drive(10, 10.0f); // slow samples do not count
        for (int i = 0; i < 10; ++i) {
            TelemetrySample s = straight(100.0f, i);
            if (i >= c.agreeing) s.vel_z = c.vel;
            v.push_back(s);
        }
        auto r = build_recording(v);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->angle_ok, c.ok) << c.agreeing << " agreeing, h " << c.vel;
    }
    EXPECT_FALSE(build_recording(std::vector<TelemetrySample>(20))->angle_ok); // no fast sample
}

TEST(BuildRecording, AngleValues) {
    auto v = drive(20, 50.0f);
    v[1].vel_x = 5.0f;  // atan2(5, 13.89) = 19.8 degrees towards +x
    v[2].vel_x = -5.0f;
    v[3].speed_kmh = 5.0f; // exactly 5 km/h: 0
    v[3].vel_x = 5.0f;
    v[4].vel_x = 0.5f; // a horizontal velocity of 0.9 m/s: 0
    v[4].vel_z = 0.7483315f;
    v[5].vel_x = 1.0f; // 3.6f, not 1: a little drift
    v[5].vel_z = -13.8f;  // going backwards: near 180
    auto r = build_recording(v);
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->angle_ok);
    EXPECT_EQ(r->angle[0], 0.0f);
    EXPECT_EQ(r->angle[1], 19.8f);
    EXPECT_EQ(r->angle[2], -19.8f);
    EXPECT_EQ(r->angle[3], 0.0f);
    EXPECT_EQ(r->angle[4], 0.0f);
    EXPECT_EQ(r->angle[5], 175.9f);
}

TEST(BuildRecording, PositionReadingChoice) {
    // Equal errors: reading A.
    auto same = drive(20);
    for (auto& s : same) {
        s.pos_a_x = s.pos_b_x + 100.0f;
        s.pos_a_z = s.pos_b_z;
    }
    auto r = build_recording(same);
    ASSERT_TRUE(r && r->position_ok);
    EXPECT_EQ(r->x[0], 105.0f);
    // Reading A moving and B standing: A.
    auto a = drive(20);
    for (auto& s : a) {
        std::swap(s.pos_a_x, s.pos_b_x);
        std::swap(s.pos_a_z, s.pos_b_z);
    }
    r = build_recording(a);
    ASSERT_TRUE(r && r->position_ok);
    EXPECT_EQ(r->x[0], 5.0f);
    // Neither reading moves as the speed says (1.6 m per sample off on average): not ok.
    auto off = drive(20);
    for (std::size_t i = 0; i < off.size(); ++i) off[i].pos_a_z = off[i].pos_b_z = float(i) * 2.6f;
    r = build_recording(off);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->position_ok);
    EXPECT_EQ(r->z, std::vector<float>(20, 0.0f));
    // 1.4 m off: ok.
    for (std::size_t i = 0; i < off.size(); ++i) off[i].pos_a_z = off[i].pos_b_z = float(i) * 2.4f;
    EXPECT_TRUE(build_recording(off)->position_ok);
    // An error sum that is not a number gives way to the other sum for the test, but the choice of
    // reading B needs errA > errB, which fails: reading A is used.
    auto nan = drive(20);
    nan[7].pos_a_x = kNaN;
    r = build_recording(nan);
    EXPECT_TRUE(r->position_ok);
    EXPECT_EQ(r->x[0], -300.0f);
}

TEST(BuildRecording, RoundingAndValuesThatAreNotNumbers) {
    auto v = drive(20);
    for (auto& s : v) s.pos_b_x = -12.25f;
    v[0].pos_b_z = kInf; // sample 1 is not fast, so the position test never looks at sample 0
    v[1].speed_kmh = kNaN;
    v[2].speed_kmh = -kInf;
    v[3].steer = kNaN;
    v[5].gear = 0;
    // Finite values whose scaled form overflows 32 bits.
    v[6].speed_kmh = -3e38f;
    v[7].gas = 1e37f;
    v[8].steer = 1e37f;
    v[10].gear = std::numeric_limits<std::int32_t>::min();
    v[11].gas = 0.125f;
    v[11].brake = -0.125f;
    auto r = build_recording(v);
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->angle_ok);
    ASSERT_TRUE(r->position_ok);
    EXPECT_EQ(r->gas[11], 0.13f);
    EXPECT_EQ(r->brake[11], -0.13f);
    EXPECT_EQ(r->x[0], -12.3f);
    EXPECT_EQ(r->z[0], 0.0f);
    EXPECT_EQ(r->speed[1], 0.0f);
    EXPECT_EQ(r->angle[1], 0.0f); // a speed that is not a number is not fast, and has no angle
    EXPECT_EQ(r->speed[2], 0.0f);
    EXPECT_EQ(r->steer[3], 0.0f);
    EXPECT_EQ(r->gear[5], -1);
    EXPECT_EQ(r->speed[6], 0.0f);
    EXPECT_EQ(r->gas[7], 0.0f);
    EXPECT_EQ(r->steer[8], 0.0f);
    EXPECT_EQ(r->gear[10], std::numeric_limits<std::int32_t>::max());
    for (const auto* l : {&r->speed, &r->angle, &r->steer, &r->gas, &r->brake, &r->x, &r->z})
        for (float f : *l) EXPECT_TRUE(std::isfinite(f));

    // A position whose tenfold overflows.
    auto far = drive(20);
    for (auto& s : far) s.pos_b_x = 3.3e38f;
    r = build_recording(far);
    ASSERT_TRUE(r && r->position_ok);
    EXPECT_EQ(r->x, std::vector<float>(20, 0.0f));
}

// --- Summary ---

// A recording at 10 Hz from (speed, angle) pairs.
Recording rec(const std::vector<std::pair<float, float>>& samples, bool angle_ok = true, float hz = 10.0f) {
    Recording r;
    r.hz = hz;
    r.angle_ok = angle_ok;
    for (auto [s, a] : samples) {
        r.speed.push_back(s);
        r.angle.push_back(a);
    }
    return r;
}
std::vector<std::pair<float, float>> repeat(std::size_t n, float s, float a) { return {n, {s, a}}; }
std::vector<std::pair<float, float>> cat(std::initializer_list<std::vector<std::pair<float, float>>> parts) {
    std::vector<std::pair<float, float>> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(Summary, DriftRunsTable) {
    const auto drifting = [](std::size_t n) { return repeat(n, 50.0f, 30.0f); };
    const auto straight = [](std::size_t n) { return repeat(n, 50.0f, 0.0f); };
    struct Case {
        const char* name;
        std::vector<std::pair<float, float>> samples;
        std::uint32_t drifts;
        float longest;
    } cases[] = {
        {"ten drifting samples: one drift", cat({straight(3), drifting(10), straight(3)}), 1, 1.0000001f},
        {"nine: none", cat({straight(3), drifting(9), straight(3)}), 0, 0.0f},
        {"a pause of 4 is bridged", cat({drifting(5), straight(4), drifting(5), straight(10)}), 1, 1.4000001f},
        {"a pause of 5 splits", cat({drifting(5), straight(5), drifting(5), straight(10)}), 0, 0.0f},
        {"a pause of 5 between two long ones", cat({drifting(12), straight(5), drifting(10)}), 2, 1.2f},
        {"a drift still going at the end", cat({straight(2), drifting(10)}), 1, 1.0000001f},
        {"|a| exactly 12", repeat(20, 50.0f, 12.0f), 0, 0.0f},
        {"|a| exactly 120", repeat(20, 50.0f, -120.0f), 0, 0.0f},
        {"speed exactly 20", repeat(20, 20.0f, 30.0f), 0, 0.0f},
        {"negative angles count", repeat(20, 50.0f, -30.0f), 1, 2.0000002f},
    };
    for (const auto& c : cases) {
        const Summary s = summarize_recording(rec(c.samples));
        EXPECT_EQ(s.drifts, c.drifts) << c.name;
        EXPECT_FLOAT_EQ(s.longest_drift, c.longest) << c.name;
    }
    const Summary nine = summarize_recording(rec(cat({straight(3), drifting(9), straight(3)})));
    EXPECT_NEAR(nine.drift_seconds, 0.9f, 1e-6f);
    EXPECT_EQ(nine.max_angle, 30.0f);
    EXPECT_EQ(nine.avg_drift_angle, 30.0f);
    const Summary ten = summarize_recording(rec(cat({straight(3), drifting(10), straight(3)})));
    EXPECT_GT(ten.longest_drift, 1.0f); // ten additions of 0.1 in 32 bits
}

TEST(Summary, Figures) {
    const Summary s = summarize_recording(rec(repeat(600, 36.0f, 0.0f)));
    EXPECT_FLOAT_EQ(s.seconds, 60.0f);
    EXPECT_NEAR(s.distance_km, 0.6f, 1e-4f);
    EXPECT_EQ(s.top_speed, 36.0f);
    EXPECT_EQ(s.drift_share, 0.0f);

    const Summary mixed = summarize_recording(rec(cat({repeat(10, 50.0f, 20.0f), repeat(10, 50.0f, 40.0f),
                                                       repeat(20, 4.0f, 0.0f), repeat(20, 5.0f, 0.0f)})));
    EXPECT_EQ(mixed.max_angle, 40.0f);
    EXPECT_FLOAT_EQ(mixed.avg_drift_angle, 30.0f);
    EXPECT_FLOAT_EQ(mixed.drift_share, 1.0f); // 5 km/h is not moving
    EXPECT_EQ(mixed.drifts, 1u);
    EXPECT_TRUE(mixed.angle_ok);

    const Summary off = summarize_recording(rec(repeat(30, 50.0f, 30.0f), false));
    EXPECT_FLOAT_EQ(off.seconds, 3.0f);
    EXPECT_GT(off.distance_km, 0.0f);
    EXPECT_EQ(off.top_speed, 50.0f);
    EXPECT_EQ((Summary{0, 0, 0, off.max_angle, off.avg_drift_angle, off.drift_seconds, off.drift_share,
                       off.longest_drift, off.drifts, off.angle_ok}),
              Summary{});

    EXPECT_EQ(summarize_recording(rec(repeat(30, 5.0f, 30.0f))).drift_share, 0.0f);
    EXPECT_EQ(summarize_recording(rec({})), (Summary{0, 0, 0, 0, 0, 0, 0, 0, 0, true}));

    // A rate of 0 (or one that is not a number) counts as one sample a second.
    for (float hz : {0.0f, kNaN, 0.5f}) {
        const Summary slow = summarize_recording(rec(repeat(3, 36.0f, 30.0f), true, hz));
        EXPECT_EQ(slow.seconds, 3.0f) << hz;
        EXPECT_EQ(slow.drifts, 1u) << hz;
        EXPECT_EQ(slow.longest_drift, 3.0f) << hz;
    }
    // A speed that is not a number is passed over by the top speed.
    EXPECT_EQ(summarize_recording(rec({{kNaN, 0}, {40, 0}, {kNaN, 0}})).top_speed, 40.0f);
}

TEST(Summary, JsonForm) {
    Summary s{12.0f, 0.1f, 99.5f, 45.2f, 30.0f, 1.5f, 0.25f, 1.0000001f, 2, true};
    EXPECT_EQ(summary_json(s).dump(),
              R"({"seconds":12.0,"distance_km":0.1,"top_speed":99.5,"max_angle":45.2,"avg_drift_angle":30.0,)"
              R"("drift_seconds":1.5,"drift_share":0.25,"longest_drift":1.0000001,"drifts":2,"angle_ok":true})");
}

} // namespace
} // namespace ac::telemetry
