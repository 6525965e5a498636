#include "ac/telemetry/fps_meter.hpp"

#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "virtual_game.hpp"
#include "vyre/platform/thread.hpp"

namespace ac::telemetry {
namespace {

using namespace std::chrono_literals;
using testing::ns;

// One poll as the game shows it: the packet counter and the status.
struct Frame {
    std::int32_t packet;
    std::int32_t status;
};

// Runs the meter on the virtual clock. `game(i)` gives the page's state for poll i (1 = the first
// poll after the page was opened); `step` is how far each sleep moves the clock; the meter is
// stopped after poll `polls`.
FpsStats run_meter(const std::function<Frame(int)>& game, int polls, ns step = 250ms,
                   const std::function<void(testing::VirtualClock&, int)>& tweak = nullptr) {
    auto page = testing::make_page(kGraphicsPage, 1024);
    testing::VirtualClock clock;
    std::atomic<bool> stop{false};
    int i = 0;
    clock.on_sleep = [&](ns) {
        clock.now += step - 250ms; // the meter always asks for 250 ms once the page is open
        ++i;
        Frame f = game(i);
        page.write<std::int32_t>(0, f.packet);
        page.write<std::int32_t>(4, f.status);
        if (tweak) tweak(clock, i);
        if (i > polls) stop = true; // polls 1..polls are read
    };
    return fps_meter_loop(stop, clock.timing());
}

// 60 frames a second shown as two counter steps per frame: 30 steps in 0.25 s.
Frame live60(int i) { return {30 * i, 2}; }

TEST(FpsMeter, WarmUpOfThreeSecondsThenWindowsOfAQuarterSecond) {
    // Intervals end at polls 2..; after 12 intervals (3 s) nothing has been counted yet.
    EXPECT_EQ(run_meter(live60, 13).windows, 0u);
    // The interval that takes the live time past 3 s is counted whole: 30 steps = 15 frames in
    // 0.25 s, a rate of 60.
    const FpsStats one = run_meter(live60, 14);
    EXPECT_EQ(one, (FpsStats{60.0, 60.0, 60.0, 1, 0.25}));
    const FpsStats ten = run_meter(live60, 40);
    EXPECT_EQ(ten, (FpsStats{60.0, 60.0, 60.0, 27, 6.75}));
}

TEST(FpsMeter, StatusRules) {
    struct Case {
        std::int32_t status;
        std::uint32_t windows;
    } cases[] = {{0, 0}, {1, 27}, {2, 27}, {3, 0}, {-1, 0}};
    for (const auto& c : cases) {
        auto s = run_meter([&](int i) { return Frame{30 * i, c.status}; }, 40);
        EXPECT_EQ(s.windows, c.windows) << "status " << c.status;
    }
}

TEST(FpsMeter, APauseDropsTheOpenWindowAndTheWarmUpIsNotRepeated) {
    // Polls every 125 ms: a window closes every second interval. 60 fps before the pause (polls
    // 39..46 paused, counter frozen), 120 fps after it. The half window before the pause is lost.
    std::int32_t packet = 0;
    auto game = [&](int i) {
        const bool paused = i >= 39 && i <= 46;
        if (!paused) packet += i < 39 ? 15 : 30;
        return Frame{packet, paused ? 3 : 2};
    };
    const FpsStats s = run_meter(game, 52, 125ms);
    EXPECT_EQ(s.windows, 9u);
    EXPECT_DOUBLE_EQ(s.seconds, 2.25);
    EXPECT_DOUBLE_EQ(s.avg, 80.0); // (6 x 15 + 3 x 30 frames) / 2.25 s
    EXPECT_DOUBLE_EQ(s.min, 60.0);
}

TEST(FpsMeter, ACounterGoingBackDropsTheOpenWindow) {
    std::int32_t packet = 0;
    auto game = [&](int i) {
        if (i == 39) packet = 5; // the game restarted its counter
        else packet += 15;
        return Frame{packet, 2};
    };
    const FpsStats s = run_meter(game, 52, 125ms);
    // Intervals 26..38 counted (6 windows and a half), 39 throws the half away, 40.. count on
    // from the new value: windows at 41, 43, 45, 47, 49, 51.
    EXPECT_EQ(s.windows, 12u);
    EXPECT_DOUBLE_EQ(s.avg, 60.0);
}

TEST(FpsMeter, AClockGoingBackDropsTheOpenWindow) {
    const FpsStats s = run_meter(live60, 52, 125ms, [](testing::VirtualClock& c, int i) {
        if (i == 39) c.now -= 1s;
    });
    // Poll 39 reads an earlier time: the half window goes; poll 40 measures 125 ms from poll 39.
    EXPECT_EQ(s.windows, 12u);
}

TEST(FpsMeter, OnePercentLowIsTheMeanOfTheSlowestHundredth) {
    struct Case {
        std::size_t n;
        double low;
    } cases[] = {{1, 10.0}, {99, 10.0}, {150, 10.0}, {199, 10.0}, {250, 15.0}, {300, 20.0}};
    for (const auto& c : cases) {
        std::vector<double> rates(c.n, 100.0);
        // The slowest windows: 10, 20, 30 (only as many as there are windows).
        for (std::size_t k = 0; k < std::min<std::size_t>(3, c.n); ++k) rates[c.n - 1 - k] = 10.0 * double(k + 1);
        const FpsStats s = summarize_fps_windows(rates, 50.0, 1.0);
        EXPECT_DOUBLE_EQ(s.low_1pct, c.low) << c.n << " windows";
        EXPECT_DOUBLE_EQ(s.min, 10.0);
        EXPECT_EQ(s.windows, c.n);
        EXPECT_DOUBLE_EQ(s.avg, 50.0);
    }
    EXPECT_EQ(summarize_fps_windows({}, 0, 0), FpsStats{});
    EXPECT_DOUBLE_EQ(summarize_fps_windows({60.0}, 15, 0).avg, 0.0);
}

TEST(FpsMeter, WithoutAPageItTriesOnceASecondAndMeasuresNothing) {
    testing::use_private_page_names();
    testing::VirtualClock clock;
    std::atomic<bool> stop{false};
    clock.on_sleep = [&](ns) {
        if (clock.sleeps.size() == 5) stop = true;
    };
    EXPECT_EQ(fps_meter_loop(stop, clock.timing()).windows, 0u);
    EXPECT_EQ(clock.opens, 5);
    EXPECT_EQ(clock.sleeps, std::vector<ns>(5, 1s));
}

TEST(FpsMeter, AnObjectShorterThanTheHeaderIsNoPage) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows knows a mapping's size in whole pages only: a 4-byte object reads as 4096 bytes";
#endif
    auto page = testing::make_page(kGraphicsPage, 4);
    testing::VirtualClock clock;
    std::atomic<bool> stop{false};
    clock.on_sleep = [&](ns) { stop = clock.sleeps.size() == 3; };
    EXPECT_EQ(fps_meter_loop(stop, clock.timing()).windows, 0u);
    EXPECT_EQ(clock.sleeps, std::vector<ns>(3, 1s));
}

TEST(FpsMeter, StoppedBeforeItStarts) {
    testing::VirtualClock clock;
    std::atomic<bool> stop{true};
    EXPECT_EQ(fps_meter_loop(stop, clock.timing()), FpsStats{});
    EXPECT_EQ(clock.opens, 0);
}

TEST(FpsMeter, TheThreadIsNamedAndAMeasurementWithoutWindowsGivesNone) {
    testing::use_private_page_names();
    std::mutex mu;
    std::string name;
    Timing t = real_timing();
    t.sleep = [&](ns) {
        std::string now = vyre::platform::current_thread_name();
        std::lock_guard lock(mu);
        name = std::move(now);
        std::this_thread::sleep_for(1ms);
    };
    FpsMeter meter = start_fps_meter(t);
    ASSERT_TRUE(meter.running());
    while (true) {
        std::lock_guard lock(mu);
        if (!name.empty()) break;
    }
    EXPECT_FALSE(stop_fps_meter(meter).has_value());
    EXPECT_EQ(name, "vizido-fps");
    // A meter without a thread gives none as well.
    FpsMeter none;
    EXPECT_FALSE(stop_fps_meter(none).has_value());
}

TEST(FpsMeter, AFailingMeasurementGivesNone) {
    Timing t = real_timing();
    t.open_page = [](std::string_view, std::size_t) -> std::optional<SharedPage> { throw std::runtime_error("boom"); };
    FpsMeter meter = start_fps_meter(t);
    EXPECT_FALSE(stop_fps_meter(meter).has_value());
}

TEST(FpsMeter, JsonForm) {
    const FpsStats s{59.5, 12.0, 0.1, 27, 6.75};
    EXPECT_EQ(fps_stats_json(s).dump(), R"({"avg":59.5,"min":12.0,"low_1pct":0.1,"windows":27,"seconds":6.75})");
    EXPECT_EQ(fps_stats_from_json(fps_stats_json(s)), s);
    EXPECT_FALSE(fps_stats_from_json(nlohmann::ordered_json::parse(R"({"avg":1,"min":1,"low_1pct":1,"seconds":1})")));
    EXPECT_FALSE(fps_stats_from_json(nlohmann::ordered_json::parse(
        R"({"avg":1,"min":1,"low_1pct":1,"windows":-1,"seconds":1})")));
}

} // namespace
} // namespace ac::telemetry
