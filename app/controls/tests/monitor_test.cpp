// The controller monitor with scripted controllers, a recording sink and a clock that moves only
// when the monitor sleeps.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include <ac/input/controllers.hpp>

#include "app/controls/commands.hpp"
#include "app/controls/monitor.hpp"
#include "app/headless_window.hpp"
#include "app/testing/harness.hpp"
#include "vyre/testing/eventually.hpp"

using app::Json;
using namespace std::chrono_literals;

namespace {

struct Event {
    std::string name;
    std::string payload;
    int cycle; // cycles finished before it went out
};

// Calls the monitor on the test's own thread, so events needs no lock. The controllers come from
// doc, which the backend turns into text afresh at each read; a change made between cycles
// therefore reaches the monitor.
struct Rig {
    Json doc = {{"open_error", nullptr}, {"devices", Json::array()}};
    std::mutex mu; // the monitor thread reads the script while a test may change it
    app::AppState state;
    app::HeadlessWindow window;
    std::vector<Event> events;
    std::chrono::steady_clock::time_point clock{};
    int cycle = 0;
    // Runs in the monitor's sleep after each cycle (cycle numbers from 1).
    std::function<void(int)> after_cycle = [](int) {};

    // The backend is global and its callback holds this, so the Rig must stay in place and the
    // destructor has to take the backend out again. Both flags are raised by hand because run
    // calls the monitor directly, without the input_watch command.
    Rig() {
        ac::input::set_controller_backend(vyre::platform::scripted_controllers([this] {
            std::lock_guard lock(mu);
            return std::optional(doc.dump());
        }));
        window.recreate_main_window();
        state.input_watch->store(true);
        state.input_watching->store(true);
    }
    ~Rig() { ac::input::set_controller_backend(nullptr); }

    // Takes no lock itself, so a caller inside after_cycle holds mu. The next add may reallocate
    // the array and leave the returned reference dangling.
    Json& add(const std::string& guid, Json state_json = Json::object()) {
        doc["devices"].push_back({{"name", "Wheel " + guid},
                                  {"product_name", "Wheel"},
                                  {"instance_guid", guid},
                                  {"product_guid", "C24F046D-0000-0000-0000-504944564944"},
                                  {"axes", {true, true, true, false, false, false, false, false}},
                                  {"buttons", 3},
                                  {"povs", 2},
                                  {"create_fails", false},
                                  {"read_fails", false},
                                  {"state", state_json}});
        return doc["devices"].back();
    }

    // Runs the monitor until `cycles` cycles have passed (then watching is switched off).
    void run(int cycles) {
        app::controls::MonitorEnv env{state, window, [this](std::string_view name, const Json& payload) {
                                          events.push_back({std::string(name), payload.dump(), cycle});
                                      }};
        env.now = [this] { return clock; };
        // This is where a test gets control. Clock and count move first, so after_cycle(n) sees n
        // finished cycles and its changes to the script are read in cycle n + 1. The stop comes
        // last, which makes cycles an upper limit when something else ends the monitor sooner.
        env.sleep = [this, cycles](std::chrono::milliseconds d) {
            EXPECT_EQ(d, 16ms);
            clock += d;
            ++cycle;
            after_cycle(cycle);
            if (cycle >= cycles)
                state.input_watch->store(false);
        };
        app::controls::run_controller_monitor(env);
        EXPECT_FALSE(state.input_watching->load());
    }

    std::vector<std::string> named(const std::string& name) const {
        std::vector<std::string> out;
        for (const Event& e : events)
            if (e.name == name)
                out.push_back(e.payload);
        return out;
    }
};

} // namespace

TEST(ControllerMonitor, NoControllerPublishesTheEmptyListOnceAndNoState) {
    Rig r;
    r.run(5);
    // The first list goes out even when it is empty; the same list is not sent again in the later
    // cycles.
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(r.events[0].name, "input-devices");
    EXPECT_EQ(r.events[0].payload, "[]");
}

TEST(ControllerMonitor, StateOnlyOnChangeWithScalingClampsHatsAndKnown) {
    Rig r;
    // Raw axis values are divided by 65535 and clamped: 32768 gives 0.5000076, -5 gives 0 and
    // 70000 gives 1. The device has no fourth axis, so its 123 reads 0. Buttons are given as the
    // indices of those pressed, and a hat at 65535 is reported as -1.
    r.add("A", {{"axes", {32768, -5, 70000, 123}}, {"buttons", {1}}, {"povs", {9000, 65535}}});
    r.after_cycle = [&](int n) {
        std::lock_guard lock(r.mu);
        if (n == 3) // X moves; Y pressed further below 0 still reads 0 but is now known
            r.doc["devices"][0]["state"]["axes"] = {0, -6, 70000, 123};
        if (n == 5)
            r.doc["devices"][0]["state"]["povs"] = {0xFFFFFFFFu, 18000};
    };
    r.run(8);
    ASSERT_EQ(r.named("input-devices").size(), 1u);
    const auto states = r.named("input-state");
    // Eight cycles give three frames: the first reading, then one for each of the changes made
    // after cycles 3 and 5.
    ASSERT_EQ(states.size(), 3u);
    EXPECT_EQ(states[0], R"({"states":[{"index":0,"axes":[0.5000076,0.0,1.0,0.0,0.0,0.0,0.0,0.0],)"
                         R"("buttons":[false,true,false],"povs":[9000,-1],)"
                         R"("known":[false,false,false,false,false,false,false,false]}],"scan_us":0})");
    // known marks an axis whose raw value has changed since it was first read. X went from 32768
    // to 0 and Y from -5 to -6, so both are known; the third axis stayed at 70000 and is not,
    // although it reads 1.
    EXPECT_EQ(states[1], R"({"states":[{"index":0,"axes":[0.0,0.0,1.0,0.0,0.0,0.0,0.0,0.0],)"
                         R"("buttons":[false,true,false],"povs":[9000,-1],)"
                         R"("known":[true,true,false,false,false,false,false,false]}],"scan_us":0})");
    EXPECT_NE(states[2].find(R"("povs":[-1,18000])"), std::string::npos) << states[2];
    EXPECT_NE(states[2].find(R"("known":[true,true,false)"), std::string::npos) << states[2];
}

TEST(ControllerMonitor, EveryReadFailingEmitsOneEmptyFrame) {
    Rig r;
    r.add("A", {{"axes", {1, 2}}});
    r.after_cycle = [&](int n) {
        std::lock_guard lock(r.mu);
        if (n == 2)
            r.doc["devices"][0]["read_fails"] = true;
        if (n == 5)
            r.doc["devices"][0]["read_fails"] = false;
    };
    r.run(8);
    const auto states = r.named("input-state");
    // Reading fails in cycles 3 to 5, yet one empty frame goes out. On recovery the first frame is
    // sent again, with known still false because the raw values are the same as before.
    ASSERT_EQ(states.size(), 3u);
    EXPECT_EQ(states[1], R"({"states":[],"scan_us":0})");
    EXPECT_EQ(states[2], states[0]);
}

TEST(ControllerMonitor, NewDevicesAfterThreeSecondsOrAtARescan) {
    Rig r;
    r.add("A");
    r.after_cycle = [&](int n) {
        std::lock_guard lock(r.mu);
        if (n == 2)
            r.add("B");
        if (n == 200) {
            r.doc["devices"].erase(0);
            r.state.input_rescan->store(true);
        }
    };
    // 3 s are 188 cycles of 16 ms: B appears with the enumeration after cycle 188; the rescan
    // after cycle 200 drops A at once.
    r.run(205);
    std::vector<Event> lists;
    for (const Event& e : r.events)
        if (e.name == "input-devices")
            lists.push_back(e);
    ASSERT_EQ(lists.size(), 3u);
    EXPECT_EQ(lists[0].cycle, 0);
    // 187 cycles are 2992 ms, just short of 3 s, and 188 are 3008 ms. B has been in the script
    // since cycle 2 but is not seen until then.
    EXPECT_EQ(lists[1].cycle, 188);
    EXPECT_NE(lists[1].payload.find(R"({"index":1,"name":"Wheel B")"), std::string::npos) << lists[1].payload;
    EXPECT_EQ(lists[2].cycle, 200);
    EXPECT_EQ(lists[2].payload.find(R"("instance_guid":"A")"), std::string::npos) << lists[2].payload;
    // The index is a place in the current list, not a lasting identity: B moves from 1 to 0 once A
    // is gone.
    EXPECT_NE(lists[2].payload.find(R"({"index":0,"name":"Wheel B")"), std::string::npos) << lists[2].payload;
    // The stored list follows the published one.
    auto stored = r.state.feature<app::controls::ControllerList>().devices.get();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].instance_guid, "B");

    Rig late;
    late.add("A");
    late.after_cycle = [&](int n) {
        std::lock_guard lock(late.mu);
        if (n == 2)
            late.add("B");
        if (n == 100)
            late.state.input_rescan->store(true);
    };
    // 150 cycles are 2400 ms, less than 3 s, so the second list can only come from the rescan.
    late.run(150);
    ASSERT_EQ(late.named("input-devices").size(), 2u);
    EXPECT_EQ(late.events.back().cycle, 100);
    EXPECT_NE(late.named("input-devices")[1].find(R"("instance_guid":"B")"), std::string::npos);
}

TEST(ControllerMonitor, EndsWithoutWindowDuringADriveOrWhenSwitchedOff) {
    {
        Rig r; // switched off before the first cycle: the list is published once
        r.add("A");
        r.state.input_watch->store(false);
        r.run(1);
        ASSERT_EQ(r.events.size(), 1u);
        EXPECT_EQ(r.events[0].name, "input-devices");
        // The list goes out before the cleared flag ends the monitor, and the sleep is never
        // reached.
        EXPECT_EQ(r.cycle, 0);
    }
    {
        Rig r;
        r.add("A");
        r.after_cycle = [&](int n) {
            if (n == 2)
                r.window.close_main_window();
        };
        // The limit lies far above the expected end, so a monitor that missed the closed window
        // would show up as 100 cycles.
        r.run(100);
        EXPECT_EQ(r.cycle, 2);
        EXPECT_TRUE(r.state.input_watch->load()); // the front end's wish is kept
    }
    {
        Rig r;
        r.after_cycle = [&](int n) {
            if (n == 3)
                r.state.session_running.store(true);
        };
        r.run(100);
        EXPECT_EQ(r.cycle, 3);
    }
    {
        Rig r; // controllers cannot be opened: nothing is emitted
        r.doc["open_error"] = "no controllers here";
        r.run(100);
        // A failed open differs from having no controllers: not even an empty list is published,
        // and the monitor ends before its first sleep.
        EXPECT_TRUE(r.events.empty());
        EXPECT_EQ(r.cycle, 0);
    }
}

// Here the command starts the monitor on a thread of its own, in real time, so the checks wait
// with eventually instead of counting cycles.
TEST(ControllerMonitor, WatchCommandsStartOneThreadAndRescanSetsTheFlag) {
    app::testing::Harness h;
    std::mutex mu;
    std::vector<std::string> events;
    // Called from the monitor's thread while the test thread reads events, hence the lock.
    h.ctx.set_event_sink([&](std::string_view name, const Json&) {
        std::lock_guard lock(mu);
        events.emplace_back(name);
    });
    ac::input::set_controller_backend(
        vyre::platform::scripted_controllers([] { return std::optional<std::string>(); }));
    h.window.recreate_main_window();

    // With no monitor running, the request stays raised until one starts and takes it.
    EXPECT_EQ(app::testing::show(h.call("input_rescan")), "ok:null");
    EXPECT_TRUE(h.state.input_rescan->load());
    EXPECT_EQ(app::testing::show(h.call("input_watch", R"({"on":true})")), "ok:null");
    EXPECT_EQ(app::testing::show(h.call("input_watch", R"({"on":true})")), "ok:null");
    // Already true when the command has answered, so no wait is needed here, unlike for the end of
    // the thread.
    EXPECT_TRUE(h.state.input_watching->load());
    EXPECT_TRUE(vyre::testing::eventually([&] { return !h.state.input_rescan->load(); })); // taken by the monitor
    EXPECT_EQ(app::testing::show(h.call("input_watch", R"({"on":false})")), "ok:null");
    // The thread has to be over before the events are counted and the backend is removed.
    EXPECT_TRUE(vyre::testing::eventually([&] { return !h.state.input_watching->load(); }));
    {
        std::lock_guard lock(mu);
        // A second monitor would have published a list of its own. The rescan adds none either, as
        // it finds the same controllers.
        EXPECT_EQ(std::count(events.begin(), events.end(), "input-devices"), 1);
    }
    EXPECT_EQ(app::testing::show(h.call("input_watch", R"({"bad":1})")).substr(0, 6), "error:");
    ac::input::set_controller_backend(nullptr);
}
