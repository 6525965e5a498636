#include "ac/telemetry/sampler.hpp"

#include <atomic>

#include <gtest/gtest.h>

#include "virtual_game.hpp"

namespace ac::telemetry {
namespace {

using namespace std::chrono_literals;
using testing::ns;

struct Pages {
    testing::OwnedSharedMemory physics = testing::make_page(kPhysicsPage, 1024);
    testing::OwnedSharedMemory graphics = testing::make_page(kGraphicsPage, 1024);
    void set(std::int32_t status, float speed) {
        graphics.write<std::int32_t>(4, status);
        physics.write<float>(28, speed);
    }
};

// Runs the sampler on the virtual clock; `game(t)` is called after each sleep with the time since
// the start in 0.1 s ticks (rounded down); the sampler is stopped after `ticks` sleeps.
std::vector<TelemetrySample> run_sampler(Pages& pages, const std::function<void(Pages&, int)>& game, int ticks,
                                         std::size_t cap = kMaxSamples) {
    testing::VirtualClock clock;
    const ns start = clock.now;
    std::atomic<bool> stop{false};
    clock.on_sleep = [&](ns now) {
        game(pages, static_cast<int>((now - start) / 100ms));
        if (static_cast<int>(clock.sleeps.size()) >= ticks) stop = true;
    };
    return telemetry_sampler_loop(stop, clock.timing(), cap);
}

TEST(Sampler, ReadsTheFourteenValuesAtTheirOffsets) {
    Pages p;
    const float phys[] = {0.5f, 0.25f, 0, 0, 0.1f, 123.5f};
    p.physics.write<float>(4, phys[0]);
    p.physics.write<float>(8, phys[1]);
    p.physics.write<std::int32_t>(16, 3);
    p.physics.write<float>(24, phys[4]);
    p.physics.write<float>(28, phys[5]);
    for (int k = 0; k < 3; ++k) p.physics.write<float>(568 + 4 * k, 10.0f + float(k));
    for (int k = 0; k < 4; ++k) p.graphics.write<float>(252 + 4 * k, 100.0f + float(k));
    p.graphics.write<std::int32_t>(4, 2);
    auto s = run_sampler(p, [](Pages&, int) {}, 3);
    ASSERT_EQ(s.size(), 2u); // the third tick sees the stop flag
    const auto& x = s[0];
    EXPECT_EQ(x.gas, 0.5f);
    EXPECT_EQ(x.brake, 0.25f);
    EXPECT_EQ(x.gear, 3);
    EXPECT_EQ(x.steer, 0.1f);
    EXPECT_EQ(x.speed_kmh, 123.5f);
    EXPECT_EQ(x.vel_x, 10.0f);
    EXPECT_EQ(x.vel_y, 11.0f);
    EXPECT_EQ(x.vel_z, 12.0f);
    EXPECT_EQ(x.pos_a_x, 100.0f);
    EXPECT_EQ(x.pos_a_y, 101.0f);
    EXPECT_EQ(x.pos_a_z, 102.0f);
    EXPECT_EQ(x.pos_b_x, 101.0f);
    EXPECT_EQ(x.pos_b_y, 102.0f);
    EXPECT_EQ(x.pos_b_z, 103.0f);
}

TEST(Sampler, SamplesOnlyWhileLiveAndAPauseLeavesNoGap) {
    Pages p;
    // Live with speed = tick number, paused from tick 50 to 349 (30 s), live again until 400.
    auto game = [](Pages& pg, int t) { pg.set(t >= 50 && t < 350 ? 3 : 2, float(t)); };
    auto s = run_sampler(p, game, 400);
    ASSERT_EQ(s.size(), 99u);
    EXPECT_EQ(s[48].speed_kmh, 49.0f);
    EXPECT_EQ(s[49].speed_kmh, 350.0f); // the samples either side of the pause are adjacent
    // The tick is a little over 0.1 s.
}

TEST(Sampler, NeverLiveGivesNothing) {
    Pages p;
    for (std::int32_t status : {0, 1, 3}) {
        auto s = run_sampler(p, [&](Pages& pg, int) { pg.set(status, 50); }, 30);
        EXPECT_TRUE(s.empty()) << status;
    }
}

TEST(Sampler, TheListStopsAtItsCap) {
    Pages p;
    auto s = run_sampler(p, [](Pages& pg, int t) { pg.set(2, float(t)); }, 101, 50);
    ASSERT_EQ(s.size(), 50u);
    EXPECT_EQ(s.front().speed_kmh, 1.0f);
    EXPECT_EQ(s.back().speed_kmh, 50.0f); // the first ones are kept
}

TEST(Sampler, TicksFollowTheScheduleAndALateTickRestartsIt) {
    Pages p;
    p.set(2, 10);
    testing::VirtualClock clock;
    std::atomic<bool> stop{false};
    clock.on_sleep = [&](ns) {
        if (clock.sleeps.size() == 2) clock.now += 250ms; // the reading took too long
        stop = clock.sleeps.size() >= 4;
    };
    auto s = telemetry_sampler_loop(stop, clock.timing());
    // Full ticks; the late one is not made up (one sleep fewer than ticks passed) and the schedule
    // restarts from the time it was noticed.
    const ns tick{100'000'001};
    EXPECT_EQ(clock.sleeps, (std::vector<ns>{tick, tick, tick, tick}));
    EXPECT_EQ(s.size(), 4u);
}

TEST(Sampler, WaitsForBothPagesOnceASecond) {
    testing::VirtualClock clock;
    std::atomic<bool> stop{false};
    std::optional<testing::OwnedSharedMemory> physics, graphics;
    graphics = testing::make_page(kGraphicsPage, 1024); // only one page: closed again
    graphics->write<std::int32_t>(4, 2);
    clock.on_sleep = [&](ns) {
        // (The old object goes first: its name is removed when it goes.)
#ifndef _WIN32
        // (Windows knows a mapping's size in whole pages only: a short object cannot be made there.)
        if (clock.sleeps.size() == 3) physics = testing::make_page(kPhysicsPage, 500); // too short: no page
#endif
        if (clock.sleeps.size() == 5) {
            physics.reset();
            physics = testing::make_page(kPhysicsPage, 584);
        }
        stop = clock.sleeps.size() >= 8;
    };
    auto s = telemetry_sampler_loop(stop, clock.timing());
    // Sleeps 1..5 are the one-second retries, then three ticks, two of them sampled.
    EXPECT_EQ(std::vector<ns>(clock.sleeps.begin(), clock.sleeps.begin() + 5), std::vector<ns>(5, 1s));
    EXPECT_EQ(s.size(), 2u);
}

TEST(Sampler, StoppedWhileWaitingForPages) {
    testing::use_private_page_names();
    testing::VirtualClock clock;
    std::atomic<bool> stop{false};
    clock.on_sleep = [&](ns) { stop = true; };
    EXPECT_TRUE(telemetry_sampler_loop(stop, clock.timing()).empty());
    EXPECT_EQ(clock.sleeps.size(), 1u);
    std::atomic<bool> stopped{true};
    EXPECT_TRUE(telemetry_sampler_loop(stopped, clock.timing()).empty());
}

TEST(Sampler, ThreadHandsItsListOverOnce) {
    Pages p;
    p.set(2, 42);
    Timing t = real_timing();
    TelemetrySampler sampler = start_telemetry_sampler(t);
    ASSERT_TRUE(sampler.running());
    std::this_thread::sleep_for(350ms);
    auto list = sampler.stop();
    ASSERT_TRUE(list.has_value());
    EXPECT_GE(list->size(), 2u);
    EXPECT_FALSE(sampler.stop().has_value());
}

} // namespace
} // namespace ac::telemetry
