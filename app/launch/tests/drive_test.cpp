/*
 * Runs drives from the start command to the collected outcome, with a fake game and replaced
 * services. A World sets up the machine and holds the drive's thread at a gate. A test calls
 * `start`, looks at the state or breaks something, opens the gate with go(), lets wait_for_end()
 * run the main loop, and then checks the outcome, the files and the session phase.
 * drive_services() is shared by the whole process, so World resets it when built and when
 * destroyed, and a test's own services have to be set after its World exists. Some tests call the
 * claim, the decoder or the game watcher directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>

#include "ac/core/ini.hpp"
#include "ac/core/root.hpp"
#include "app/launch/drive.hpp"
#include "app/testing/harness.hpp"
#include "vyre/platform/spawn.hpp"
#include "vyre/platform/text.hpp"
#include "vyre/testing/temp_home.hpp"
#include "vyre/testing/unprivileged.hpp"

using namespace app::launch;
namespace fs = std::filesystem;
using app::testing::Harness;
using app::testing::show;
using vyre::testing::make_temp_dir;
using vyre::testing::read_text;
using vyre::testing::write_text;

namespace {

// A session that `start` accepts as it stands. The refusal test swaps the car id inside this text,
// so the id has to stay findable here.
const char* kSession = R"({"session":{"car_id":"bmw_m3_e30_drift","skin_id":null,"track_id":"drift","layout_id":null,
  "mode":"drift","duration_minutes":30,"driver_name":"Ann","nationality":"ITA","penalties":false,
  "time_of_day_secs":50400,"weather_id":"3_clear","ambient_temp":22,"road_temp":28.0,
  "assists":{"ideal_line":false,"auto_blip":false,"stability_control":0,"auto_brake":false,"auto_shifter":false,
  "abs":0,"traction_control":0,"auto_clutch":true,"visual_damage":false,"damage":0,"fuel_rate":1,"tyre_wear":1,
  "tyre_blankets":true,"slipstream":1}}})";

// Builds the few header fields that mark a 64-bit Windows library: "MZ" at the front, the offset
// 0x80 at byte 60, and at that offset the PE signature followed by the machine type 0x8664, low
// byte first. The other bytes stay zero.
std::string pe_x64() {
    std::string b(0x100, '\0');
    b[0] = 'M', b[1] = 'Z', b[60] = static_cast<char>(0x80);
    // The length is given because the literal holds zero bytes, at which a plain conversion would
    // stop.
    b.replace(0x80, 6, std::string("PE\0\0\x64\x86", 6));
    return b;
}

// A machine ready for a drive: the fake game in a valid game folder, the runtime libraries, a
// running and logged-in Steam, the game user folder; the drive's thread waits for `go()`.
struct World {
    Harness h;
    fs::path root = make_temp_dir("w");
    fs::path game = root / "assettocorsa";
    fs::path docs = root / "docs" / "Assetto Corsa";
    fs::path sys = root / "system32";
    // Declared before `opened`, which takes its future from it while the members are being
    // initialised.
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    int steam_polls = 0;

    World() {
        fs::create_directories(game / "apps");
        fs::create_directories(game / "content" / "cars");
#ifdef _WIN32
        fs::copy_file(fs::path(VYRE_FAKE_ACS), game / "acs.exe");
#else
        // A shell script under the name acs.exe: its `#!` line makes game_command treat it as
        // native, so no Proton is needed.
        fs::copy_file(fs::path(VYRE_SOURCE_ROOT) / "tools/fake_game/acs.sh", game / "acs.exe");
#endif
        write_text(game / "fake_docs.txt", docs.string());
        // The system check looks for these; taking one away is how the refusal test makes that
        // check fail.
        for (const char* dll : {"msvcr120.dll", "msvcp120.dll", "msvcr100.dll", "d3dx11_43.dll", "d3dcompiler_43.dll",
                                "xinput1_3.dll"})
            write_text(sys / dll, pe_x64());
        h.state.settings.with([&](app::Settings& s) { s.ac_root = game; });

        auto& sv = drive_services();
        // Starts from defaults, so nothing that an earlier test replaced carries over.
        sv = DriveServices{};
        // The lambdas keep `this`, so a World must not be moved and has to outlive the drive that
        // it started.
        sv.probe.steam_path = [this] { return std::optional<fs::path>(root / "Steam"); };
        sv.probe.steam_libraries = [] { return std::vector<fs::path>{}; };
        sv.probe.steam_running = [] { return true; };
        sv.probe.steam_logged_in = [this] { return ++steam_polls > 0; };
        sv.probe.documents_dir = [this]() -> std::expected<fs::path, std::string> { return docs; };
        sv.probe.system_dir = [this] { return sys; };
        // Returns at once, so the case where Steam does not log in uses up its attempts without
        // real waiting.
        sv.steam_wait.sleep = [](std::chrono::milliseconds) {};
        sv.start_thread = [this](std::function<void()> body) {
            // The thread owns a copy of the shared future and is detached: nothing joins it, and a
            // test learns of the end through the window calls instead.
            std::thread([f = opened, body] {
                f.wait();
                body();
            }).detach();
        };
    }
    ~World() {
        // Lets a thread go that is still waiting when a test ends early. The flag is needed
        // because a second set_value would throw.
        if (!released) gate.set_value();
        drive_services() = DriveServices{};
    }
    // To be called once per World; the gate cannot be closed again.
    void go() {
        released = true;
        gate.set_value();
    }
    // Runs the main loop until the drive has ended and the window is back.
    bool wait_for_end() {
        // The end is read off the fake window's call list, as the main window is recreated when
        // the drive is over. The deadline of 30 seconds turns a drive that hangs into a failed
        // assertion.
        return h.main.run_until(
            [&] {
                auto c = h.window.calls();
                return std::count(c.begin(), c.end(), "recreate_main_window") > 0;
            },
            std::chrono::steady_clock::now() + std::chrono::seconds(30));
    }
    bool released = false;
};

} // namespace

TEST(Drive, FakeGameRunsTwiceAndTheOutcomeIsTakenOnce) {
    World w;
    write_text(w.docs / "out/race_out.json", "{\"track\":\"old\"}"); // from an earlier drive
    EXPECT_EQ(show(w.h.call("start", kSession)), "ok:null");
    // The list is compared whole: the window has been closed and not yet brought back while the
    // thread waits at the gate.
    EXPECT_EQ(w.h.window.calls(), std::vector<std::string>{"close_main_window"});
    EXPECT_TRUE(w.h.state.session_running.load());
    EXPECT_EQ(w.h.state.session_phase.get().kind, app::kSessionKindDrift);
    // Asking too early gives null and does not disturb the outcome that is collected later.
    EXPECT_EQ(show(w.h.call("take_outcome")), "ok:null"); // during the drive
    EXPECT_EQ(show(w.h.call("start", kSession)), "error:A session is already running.");
    w.go();
    ASSERT_TRUE(w.wait_for_end());

    // One `start` led to two runs of the game, and the RESTART flag below has to be 0 once the
    // drive is over.
    EXPECT_EQ(read_text(w.game / "fake_runs"), "2\n");
    EXPECT_EQ(read_text(w.game / "steam_appid.txt"), "244210");
    auto race = ac::core::read_ini(ac::core::race_ini_path(w.docs));
    ASSERT_TRUE(race.has_value());
    EXPECT_EQ(ac::core::ini_get(*race, "RESTART", "ACTIVE"), "0");
    EXPECT_FALSE(w.h.state.session_running.load());
    EXPECT_EQ(w.h.state.session_phase.get().kind, app::kSessionKindMenus);

    auto a = w.h.call("take_outcome");
    // Two levels: the outer value says that the call was answered, the inner one that the answer
    // is a result and not an error.
    ASSERT_TRUE(a && a->has_value());
    const auto& o = a->value();
    EXPECT_EQ(o["error"], nullptr);
    // The length depends on the machine, so just its type is checked.
    EXPECT_TRUE(o["duration_secs"].is_number_unsigned());
    // The track is the new one and not "old", so the file left by the earlier drive was not taken
    // for this drive's result.
    EXPECT_EQ(o["result"]["track"], "drift");
    EXPECT_EQ(o["result"]["players"][0]["car"], "bmw_m3_e30_drift");
    // Compared as text, which pins the order of the keys as well as the values.
    EXPECT_EQ(o["result"]["drift"].dump(), R"({"points":4321,"combos":7,"levels":3})");
    // Taking the outcome empties it.
    EXPECT_EQ(show(w.h.call("take_outcome")), "ok:null");
}

// Breaks something after `start` has accepted the session, so the failure comes up on the drive's
// thread and has to reach the user through the outcome.
TEST(Drive, FailuresEndWithTheTextAndLoseNothing) {
    struct Case {
        const char* name;
        std::function<void(World&)> break_it; // after start answered, before the thread runs
        std::function<std::string(const World&)> error;
        // True just for the failed pre-launch check, which comes before the drive touches files.
        // In the other cases the old result is already gone when the failure happens.
        bool old_result_kept;
    };
    const Case cases[] = {
        {"pre-launch check fails",
         [](World& w) { fs::remove(w.game / "acs.exe"); },
         [](const World& w) { return "pre-launch check failed: Assetto Corsa: " + (w.game / "acs.exe").string() + " not found."; },
         true},
        {"race.ini is a folder",
         [](World& w) { fs::create_directories(ac::core::race_ini_path(w.docs) / "x"); },
         [](const World& w) {
#ifdef _WIN32
             const std::string why = "Access denied. (os error 5)"; // what Windows says of a folder opened as a file
#else
             const std::string why = "Is a directory (os error 21)";
#endif
             return "I/O error at " + vyre::platform::path_utf8(ac::core::race_ini_path(w.docs)) + ": " + why;
         },
         false},
        {"game cannot be started",
         [](World& w) { fs::permissions(w.game / "acs.exe", fs::perms::owner_read | fs::perms::owner_write); },
         [](const World&) { return std::string("could not start the game: Permission denied (os error 13)"); }, false},
        {"Steam never logs in",
         [](World&) { drive_services().probe.steam_logged_in = [] { return false; }; },
         [](const World&) { return std::string("Steam is not running or no user logged in within 60 s"); }, false},
    };
    // The steps have to keep this order: `start` needs a whole machine, break_it has to act while
    // the thread is held, and go() then lets it run into the damage.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
#ifdef _WIN32
        // Windows has no execute permission to take away.
        if (std::string(c.name) == "game cannot be started") continue;
#endif
        World w;
        write_text(w.docs / "out/race_out.json", "{\"track\":\"old\"}");
        // Settings of the player's own, which a drive that fails its first check must leave as
        // they are.
        write_text(ac::core::assists_ini_path(w.docs), "[ASSISTS]\nABS=2\n");
        ASSERT_EQ(show(w.h.call("start", kSession)), "ok:null");
        c.break_it(w);
        w.go();
        ASSERT_TRUE(w.wait_for_end());
        auto a = w.h.call("take_outcome");
        ASSERT_TRUE(a && a->has_value());
        // The whole outcome is compared, so the fields other than the error have to be null or 0.
        // The expected message passes through json to get the same quoting, which matters for
        // backslashes in Windows paths.
        EXPECT_EQ(a->value().dump(), R"({"result":null,"fps":null,"error":)" + nlohmann::json(c.error(w)).dump() +
                                         R"(,"duration_secs":0,"session_at":null,"summary":null})");
        EXPECT_FALSE(w.h.state.session_running.load());
        EXPECT_EQ(fs::exists(w.docs / "out/race_out.json"), c.old_result_kept);
        // When the pre-launch check fails, the assists file keeps its old text and no app id file
        // has been written.
        if (c.old_result_kept) {
            EXPECT_EQ(read_text(ac::core::assists_ini_path(w.docs)), "[ASSISTS]\nABS=2\n");
            EXPECT_FALSE(fs::exists(w.game / "steam_appid.txt"));
        }
        // The slot is free: the next drive may start.
        EXPECT_EQ(w.h.state.session_running.load(), false);
    }
}

// Here the setup runs before `start`, so the refusal is the direct answer to the call and no drive
// begins.
TEST(Drive, StartRefusalsClaimNothing) {
    struct Case {
        const char* name;
        std::function<void(World&)> setup;
        std::string answer;
    };
    // The row with both flags set shows which refusal comes first: the patch message wins over the
    // one about a running session.
    const Case cases[] = {
        {"no game folder", [](World& w) { w.h.state.settings.with([](app::Settings& s) { s.ac_root.reset(); }); },
         "error:Assetto Corsa folder is not set."},
        {"invalid game folder", [](World& w) { fs::remove_all(w.game / "apps"); }, "error:Assetto Corsa folder is not set."},
        {"documents not located",
         [](World&) {
             drive_services().probe.documents_dir = []() -> std::expected<fs::path, std::string> {
                 return std::unexpected(std::string("Documents folder could not be located"));
             };
         },
         "error:Documents folder could not be located"},
        {"system check fails", [](World& w) { fs::remove(w.sys / "msvcr100.dll"); },
         "error:System check failed. Open Settings \u2192 System check."},
        {"patch installing", [](World& w) { w.h.state.csp_installing = true; },
         "error:Wait until Custom Shaders Patch finishes installing."},
        {"patch installing while a drive runs",
         [](World& w) {
             w.h.state.csp_installing = true;
             w.h.state.session_running = true;
         },
         "error:Wait until Custom Shaders Patch finishes installing."},
        {"path in the car id", [](World&) {}, "error:The car id \"../x\" is not a single folder name."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        c.setup(w);
        // One case sets the flag itself, so the test compares with the value before the call
        // instead of expecting false.
        const bool running_before = w.h.state.session_running.load();
        std::string args = kSession;
        // 16 is the length of the car id being replaced. The new id would lead out of the cars
        // folder if it were joined to a path.
        if (std::string(c.name) == "path in the car id") args.replace(args.find("bmw_m3_e30_drift"), 16, "../x");
        EXPECT_EQ(show(w.h.call("start", args)), c.answer);
        EXPECT_EQ(w.h.state.session_running.load(), running_before);
        // A refusal leaves no trace: the window stays open, the phase stays at the menus and
        // race.ini is not written.
        EXPECT_TRUE(w.h.window.calls().empty());
        EXPECT_EQ(w.h.state.session_phase.get().kind, app::kSessionKindMenus);
        EXPECT_FALSE(fs::exists(ac::core::race_ini_path(w.docs)));
    }
}

// check_session_start both checks and claims the slot, so the two have to be one step. If they
// were separate, two callers could both see it free.
TEST(Drive, TwoClaimsAtOnceOneWins) {
    // A race shows itself by chance, so it gets 20 tries, each with a fresh state.
    for (int round = 0; round < 20; ++round) {
        World w;
        std::promise<void> ready;
        // Both threads wait on this one future, which brings their calls as close together as
        // possible.
        auto go = ready.get_future().share();
        auto claim = [&] {
            go.wait();
            return check_session_start(w.h.state);
        };
        auto a = std::async(std::launch::async, claim);
        auto b = std::async(std::launch::async, claim);
        ready.set_value();
        auto ra = a.get(), rb = b.get();
        // Comparing the two flags as unequal says that exactly one of the claims succeeded.
        ASSERT_NE(ra.has_value(), rb.has_value());
        EXPECT_EQ((ra ? rb : ra).error(), "A session is already running.");
        // The slot is still taken by the winner; being refused did not release it.
        EXPECT_TRUE(w.h.state.session_running.load());
    }
}

// By the time the thread fails to start, the session has been claimed, so the drive has to be
// wound up on the caller's side.
TEST(Drive, ThreadThatCannotStartEndsTheDrive) {
    World w;
    drive_services().start_thread = [](std::function<void()>) {
        // std::thread throws the same type when the system has no thread to give.
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread");
    };
    auto a = w.h.call("start", kSession);
    ASSERT_TRUE(a.has_value());
    ASSERT_FALSE(a->has_value());
    // Just the beginning is compared, as the rest of the text comes from the platform's error
    // message.
    EXPECT_TRUE(a->error().starts_with("could not start the drive: ")) << a->error();
    // The main window has to come back even though no thread ever ran the drive.
    ASSERT_TRUE(w.wait_for_end());
    EXPECT_FALSE(w.h.state.session_running.load());
    EXPECT_EQ(w.h.state.session_phase.get().kind, app::kSessionKindMenus);
    auto o = w.h.call("take_outcome");
    ASSERT_TRUE(o && o->has_value());
    // The user can meet the failure in two places, the answer to `start` and the outcome, and both
    // carry the same text.
    EXPECT_EQ(o->value()["error"], a->error());
}

TEST(Drive, DecodingTheSessionRecord) {
    struct Case {
        const char* name;
        std::string json;
        std::string error; // empty: accepted
    };
    const std::string assists = R"({"ideal_line":false,"auto_blip":false,"stability_control":0,"auto_brake":false,)"
                                R"("auto_shifter":false,"abs":0,"traction_control":0,"auto_clutch":true,"visual_damage":false,)"
                                R"("damage":0,"fuel_rate":1,"tyre_wear":1,"tyre_blankets":true,"slipstream":1})";
    // The required fields without the braces, so a case can add to them. A key that appears twice
    // takes its last value, which lets an appended `duration_minutes` of 10.5 override the 10
    // given here.
    const std::string base = R"("car_id":"c","track_id":"t","mode":"practice","duration_minutes":10,"driver_name":"d",)"
                             R"("nationality":"n","penalties":false,"time_of_day_secs":50400,"weather_id":"w",)"
                             R"("ambient_temp":22,"road_temp":28,"assists":)" + assists;
    // The ranges in the messages are those of unsigned 32, 8 and 16 bit integers. With two fields
    // missing, the first in field order is named. A short array is refused here, unlike in the
    // race result reader, where missing trailing positions take defaults.
    const Case cases[] = {
        {"minimal", "{" + base + "}", ""},
        {"duration 10.5", "{" + base + R"(,"duration_minutes":10.5})", "invalid type: floating point `10.5`, expected an integer from 0 to 4294967295"},
        {"abs 300", "{" + base.substr(0, base.find("\"assists\"")) + R"("assists":)" +
                        std::string(assists).replace(assists.find("\"abs\":0"), 7, "\"abs\":300") + "}",
         "invalid value: integer `300`, expected an integer from 0 to 255"},
        {"wind direction -1", "{" + base + R"(,"wind_direction_deg":-1})", "invalid value: integer `-1`, expected an integer from 0 to 65535"},
        {"mode word", "{" + std::string(base).replace(base.find("\"practice\""), 10, "\"free\"") + "}",
         "unknown variant `free`, expected `drift` or `practice`"},
        {"track state word", "{" + base + R"(,"track_state":"wet"})",
         "unknown variant `wet`, expected one of `dusty`, `old`, `slow`, `green`, `fast`, `optimum`"},
        {"missing car_id and assists names car_id",
         R"({"track_id":"t","mode":"practice","duration_minutes":10,"driver_name":"d","nationality":"n","penalties":false,)"
         R"("time_of_day_secs":1,"weather_id":"w","ambient_temp":1,"road_temp":1})",
         "missing field `car_id`"},
        {"short array", R"(["c",null,"t"])", "invalid length 3, expected struct DriftSession with 17 elements"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = app::Json::parse(c.json);
        auto r = decode_drift_session(v);
        if (c.error.empty()) {
            ASSERT_TRUE(r.has_value()) << r.error();
            // The minimal record leaves out the optional fields, so these are the defaults. The
            // temperature was written as the integer 22 and is still accepted as a floating point
            // value.
            EXPECT_EQ(r->skin_id, std::nullopt);
            EXPECT_EQ(r->layout_id, std::nullopt);
            EXPECT_EQ(r->track_state, TrackState::Optimum);
            EXPECT_EQ(r->wind_speed_kmh, 0.0);
            EXPECT_EQ(r->wind_direction_deg, 0);
            EXPECT_EQ(r->ambient_temp, 22.0);
            EXPECT_EQ(r->mode, SessionMode::Practice);
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), c.error);
        }
    }
    // The word forms and the array form.
    auto v = app::Json::parse("{" + base + R"(,"mode":{"drift":null},"track_state":{"fast":null}})");
    auto r = decode_drift_session(v);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->mode, SessionMode::Drift);
    EXPECT_EQ(r->track_state, TrackState::Fast);
    // The array form needs its 17 values in field order: the second is the skin, the sixteenth the
    // wind direction and the last the assists.
    auto arr = app::Json::parse(R"(["c","s","t",null,"drift",5,"d","n",true,60,"w",1.5,2,"green",3.5,90,)" + assists + "]");
    r = decode_drift_session(arr);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->skin_id, "s");
    EXPECT_EQ(r->wind_direction_deg, 90);
    EXPECT_EQ(r->assists.auto_clutch, true);
}

// Replaces the services with ones that write a line each, then compares the whole log. The
// services that come in pairs return their own stop function, so the log also shows when each is
// undone.
TEST(Drive, ServicesAreCalledInTheDrivesOrder) {
    World w;
    std::mutex mu;
    std::vector<std::string> log;
    // Takes a lock because the services may be called from the drive's thread as well as from the
    // test's.
    auto note = [&](std::string s) {
        std::lock_guard lock(mu);
        log.push_back(std::move(s));
    };
    auto& sv = drive_services();
    // Writes the phase that is current at the time of the call, so the log shows whether the phase
    // was changed before the presence was updated.
    sv.update_presence = [&](app::AppState& st) { note("presence " + std::to_string(st.session_phase.get().kind)); };
    sv.start_music_bridge = [&](app::Context&, const fs::path&) -> std::function<void()> {
        note("music start");
        return [&] { note("music stop"); };
    };
    sv.install_assist_app = [&](app::AppState&, const fs::path&, const std::optional<app::EditPaths>& e) {
        note(std::string("assist ") + (e ? "with paths" : "without paths"));
    };
    sv.start_playlist = [&](app::Context&, const DriftSession& s) { note("playlist " + s.car_id); };
    sv.apply_car_profile = [&](const SessionLaunch&) -> std::function<void()> {
        note("profile apply");
        return [&] { note("profile put back"); };
    };
    sv.start_meters = [&](const app::PerfOptions&) {
        note("meters start");
        DriveMeters m;
        m.stop_fps = [&]() -> std::optional<ac::telemetry::FpsStats> {
            note("fps stop");
            // Made-up figures, which have to turn up unchanged under `fps` in the outcome.
            return ac::telemetry::FpsStats{60.0, 50.0, 40.0, 4, 1.0};
        };
        m.stop_telemetry = [&]() -> std::optional<ac::telemetry::Recording> {
            note("telemetry stop");
            return std::nullopt;
        };
        return m;
    };
    sv.record_drive = [&](const SessionLaunch&, const GameRun& run, std::uint64_t at, std::uint64_t, app::SessionOutcome& o) {
        // The line says whether the drift score was there, which proves that the game's result was
        // read before the drive is recorded.
        note(std::string("record ") + (run.result && run.result->drift ? "with drift" : "without drift"));
        o.session_at = static_cast<std::int64_t>(at);
    };
    ASSERT_EQ(show(w.h.call("start", kSession)), "ok:null");
    w.go();
    ASSERT_TRUE(w.wait_for_end());
    // What was begun last is mostly ended first: the meters stop before the car profile is put
    // back, and the music goes on until the drive has been recorded. The last presence call
    // already sees the phase after the drive.
    const std::vector<std::string> expected = {
        "presence 0",   "music start",   "assist with paths", "playlist bmw_m3_e30_drift",
        "profile apply", "meters start", "fps stop",          "telemetry stop",
        "profile put back", "record with drift", "music stop", "presence 2"};
    EXPECT_EQ(log, expected);
    auto o = w.h.call("take_outcome");
    ASSERT_TRUE(o && o->has_value());
    EXPECT_EQ(o->value()["fps"].dump(), R"({"avg":60.0,"min":50.0,"low_1pct":40.0,"windows":4,"seconds":1.0})");
    EXPECT_TRUE(o->value()["session_at"].is_number());
}

// An exception that left the drive's thread would end the whole process, so it has to be caught
// there, after the player's values have been restored.
TEST(Drive, PlayersValuesComeBackWhenTheDriveEndsByAnException) {
    World w;
    // Atomic because it is counted up on the drive's thread and read here. The count of exactly 1
    // rules out both a missed and a repeated restore.
    std::atomic<int> put_back{0};
    auto& sv = drive_services();
    sv.apply_car_profile = [&](const SessionLaunch&) -> std::function<void()> { return [&] { ++put_back; }; };
    // The meters start after the profile is applied, so this throws at a moment when there is
    // something to put back.
    sv.start_meters = [](const app::PerfOptions&) -> DriveMeters { throw std::runtime_error("meters broke"); };
    ASSERT_EQ(show(w.h.call("start", kSession)), "ok:null");
    w.go();
    ASSERT_TRUE(w.wait_for_end());
    EXPECT_EQ(put_back.load(), 1);
    auto o = w.h.call("take_outcome");
    ASSERT_TRUE(o && o->has_value());
    // The exception's own text is kept after a fixed beginning.
    EXPECT_EQ(o->value()["error"], "the drive failed: meters broke");
}

TEST(Drive, OnlineJoinIsSwitchedOffAfterTheDrive) {
    World w;
    RemoteJoin j;
    j.car_id = "bmw_m3_e30_drift";
    j.track_id = "drift";
    j.ip = "127.0.0.1";
    j.tport = 9600;
    j.cport = 8081;
    j.server_name = "Club";
    j.driver_name = "Ann";
    j.nationality = "ITA";
    j.password = "secret";
    j.guid = "1";
    // The same join with one bad value, so the refusal can come from the skin id alone. Two dots
    // are refused because they name the parent folder.
    auto bad = j;
    bad.skin_id = "..";
    EXPECT_EQ(prepare_and_start_session(w.h.ctx, default_online_drift_session(), bad).error(),
              "The skin id \"..\" is not a single folder name.");
    EXPECT_FALSE(w.h.state.session_running.load());

    std::optional<std::string> active_during;
    // The meters start while race.ini is in place for the drive, which makes this a good moment to
    // read what the game sees. After the drive the same key has changed.
    drive_services().start_meters = [&](const app::PerfOptions&) {
        active_during = ac::core::ini_get(*ac::core::read_ini(ac::core::race_ini_path(w.docs)), "REMOTE", "ACTIVE");
        return DriveMeters{};
    };
    // The same session with a good skin id is accepted, so the refused call did not keep the slot.
    ASSERT_TRUE(prepare_and_start_session(w.h.ctx, default_online_drift_session(), j).has_value());
    w.go();
    ASSERT_TRUE(w.wait_for_end());
    EXPECT_EQ(active_during, "1");
    auto race = ac::core::read_ini(ac::core::race_ini_path(w.docs));
    ASSERT_TRUE(race.has_value());
    EXPECT_EQ(ac::core::ini_get(*race, "REMOTE", "ACTIVE"), "0");
    // The password is cleared from the file once it has served, while harmless values such as the
    // server name stay.
    EXPECT_EQ(ac::core::ini_get(*race, "REMOTE", "PASSWORD"), "");
    EXPECT_EQ(ac::core::ini_get(*race, "REMOTE", "SERVER_NAME"), "Club");
    EXPECT_EQ(w.h.state.session_phase.get().kind, app::kSessionKindMenus);
}

// An ordinary user cannot lower a priority again: the launcher must not idle for good, and the game
// must never start at idle, whatever the settings ask.
TEST(Drive, TheGameNeverStartsBelowNormalPriority) {
#ifdef _WIN32
    GTEST_SKIP() << "the game's stand-in is a shell script that reads its own priority from /proc";
#endif
    // A privileged process could lower its nice value again and would not show the problem, so the
    // test has to run as an ordinary user. When the helper reports that it ran such a copy, this
    // process has nothing left to do.
    if (vyre::testing::ran_unprivileged_copy()) return;
    World w;
    const fs::path noted = w.root / "nice.txt";
    // Stands in for the game and writes down its own nice value, field 19 of its stat line.
    // Cutting at blanks works because the program name, an earlier field, holds none.
    write_text(w.game / "acs.exe", "#!/bin/sh\ncut -d' ' -f19 /proc/$$/stat > '" + noted.string() + "'\n");
    // A newly written file has no execute permission.
    fs::permissions(w.game / "acs.exe", fs::perms(0755));
    const int before = vyre::platform::own_priority_class();
    app::PerfOptions perf;
    // Both switches together are the hard case: the launcher is to idle while the game is to run
    // high, and a child process inherits its parent's priority on Linux.
    perf.idle_launcher = true;
    perf.high_priority_game = true;
    auto run = launch_and_watch_game(w.game, w.docs, perf);
    ASSERT_TRUE(run.has_value());
    // own_priority_class() lies 100 above the nice value: when it gave 100 before, the script must
    // have noted 0. A larger number would mean that the game started at a lowered priority.
    EXPECT_EQ(std::stoi(read_text(noted)), before - 100);
    // The launcher is back at its old priority after the game has ended.
    EXPECT_EQ(vyre::platform::own_priority_class(), before);
}
