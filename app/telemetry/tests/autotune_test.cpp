#include "app/telemetry/autotune.hpp"

#include <deque>
#include <future>

#include <ac/core/ini.hpp>
#include <ac/core/settings/profiles.hpp>
#include <ac/telemetry/fps_log.hpp>

#include "app/settings.hpp"
#include "app/testing/harness.hpp"
#include "vyre/platform/process.hpp"
#include "vyre/testing/eventually.hpp"

namespace app::telemetry {
namespace {

using namespace std::chrono_literals;
namespace tel = ac::telemetry;
using app::testing::Harness;
using app::testing::show;
using vyre::testing::read_text;
using vyre::testing::write_text;
using ns = std::chrono::nanoseconds;

// The player's video settings before a tune: every preset key, written the way the INI writer
// writes them, so that putting the values back gives the same bytes.
const char* kVideoIni =
    "[VIDEO]\r\nVSYNC=1\r\nAASAMPLES=8\r\nANISOTROPIC=2\r\nSHADOW_MAP_SIZE=512\r\nFPS_CAP_MS=16\r\n\r\n"
    "[ASSETTOCORSA]\r\nWORLD_DETAIL=1\r\n\r\n"
    "[EFFECTS]\r\nSMOKE=1\r\nRENDER_SMOKE_IN_MIRROR=0\r\nMOTION_BLUR=1\r\n\r\n"
    "[POST_PROCESS]\r\nENABLED=1\r\nQUALITY=1\r\nGLARE=1\r\nDOF=1\r\n\r\n"
    "[CUBEMAP]\r\nSIZE=256\r\nFACES_PER_FRAME=2\r\nFARPLANE=100\r\n\r\n"
    "[MIRROR]\r\nHQ=0\r\nSIZE=256\r\n\r\n";

// A machine for tunes: a game folder with its replay, the user folder, fake services that start
// a shell script as the game, a virtual clock and a meter that gives figures from a queue.
struct World {
    Harness h;
    fs::path game = app::testing::make_game();
    fs::path docs;
    // `exec` so that ending the shell ends the game: a lingering child would hold the test's output open.
    // The game runs until the tune ends it, however long the tune takes on a busy machine.
    std::string game_script = "exec sleep 600";
    std::deque<std::optional<tel::FpsStats>> meter_figures;
    ns now{0};
    std::function<void(ns)> on_sleep;
    std::vector<std::string> log;
    std::promise<void> ended;
    int runs_started = 0;

    World() {
        write_text(game / "content/benchmark/benchmark.acr", "replay");
        h.state.settings.with([&](Settings& s) { s.ac_root = game; });
        docs = edit_paths(h.state).value().docs;
        write_text(docs / "cfg/video.ini", kVideoIni);
        write_text(docs / "cfg/race.ini", "[HEADER]\r\nVERSION=1\r\n\r\n[BENCHMARK]\r\nACTIVE=0\r\n\r\n");

        auto& sv = tune_services();
        sv.check_session_start = [this](AppState& st) -> std::expected<SessionStart, std::string> {
            if (!claim(st.session_running)) return std::unexpected(std::string("A session is already running."));
            PerfOptions perf;
            perf.high_priority_game = false;
            perf.idle_launcher = false;
            return SessionStart{game, docs, perf};
        };
        sv.hide_ui_for_session = [this](Context&) { log.push_back("hide"); };
        sv.on_game_session_ended = [this](Context& ctx) {
            log.push_back("ended");
            release(ctx.state.session_running);
            ended.set_value();
        };
        sv.check_launch_prerequisites = [](const fs::path&) -> std::expected<void, std::string> { return {}; };
        sv.ensure_steam_running = []() -> std::expected<void, std::string> { return {}; };
        sv.ensure_steam_appid_file = [](const fs::path&) -> std::expected<void, std::string> { return {}; };
        sv.spawn_game = [this](const fs::path&) -> std::expected<vyre::platform::ChildProcess, std::string> {
            ++runs_started;
            // What the game sees when it starts: the run's race.ini and video.ini.
            log.push_back("run " + *ac::core::ini_get(*ac::core::read_ini(docs / "cfg/video.ini"), "VIDEO", "SHADOW_MAP_SIZE") +
                          " benchmark " + *ac::core::ini_get(*ac::core::read_ini(docs / "cfg/race.ini"), "BENCHMARK", "ACTIVE") +
                          " vsync " + *ac::core::ini_get(*ac::core::read_ini(docs / "cfg/video.ini"), "VIDEO", "VSYNC"));
            vyre::platform::SpawnOptions o;
            o.exe = "/bin/sh";
            o.args = {"-c", game_script};
            auto game = vyre::platform::spawn_process(o);
            // A game that ends by itself has ended before the tune first looks: the tune's clock
            // (the test's) does not run on while a busy machine starts the shell.
            if (game && game_script.starts_with("exit")) {
                EXPECT_TRUE(vyre::testing::eventually([&] { return !vyre::platform::is_process_alive(game->pid()); }));
            }
            return game;
        };
        sv.start_thread = [](std::function<void()> body) { std::thread(std::move(body)).detach(); };
        sv.start_meter = [this] {
            RunMeter m;
            std::optional<tel::FpsStats> figures;
            if (!meter_figures.empty()) {
                figures = meter_figures.front();
                meter_figures.pop_front();
            }
            m.stop = [figures] { return figures; };
            m.drop = [] {};
            return m;
        };
        sv.now = [this] { return now; };
        sv.sleep = [this](ns d) {
            now += d;
            if (on_sleep) on_sleep(now);
        };
    }
    ~World() { tune_services() = TuneServices{}; }

    AutotuneJob job(std::uint32_t target) {
        AutotuneJob j;
        j.paths = edit_paths(h.state).value();
        j.game_root = game;
        j.docs = docs;
        j.saved = ac::core::graphics_profile_current_values(j.paths);
        j.perf.high_priority_game = false;
        j.perf.idle_launcher = false;
        j.target = target;
        j.ctx = &h.ctx;
        return j;
    }
    std::shared_ptr<const AutotuneOutcome> run(std::uint32_t target) {
        run_autotune_job(job(target));
        return h.state.feature<TuneState>().outcome.get();
    }
    // Writes a result file as the game does, with its time.
    void result(const std::string& name, const std::string& text, fs::file_time_type when) {
        write_text(docs / "benchmarks" / name, text);
        fs::last_write_time(docs / "benchmarks" / name, when);
    }
    std::string video_key(const char* key) { return *ac::core::ini_get(*ac::core::read_ini(docs / "cfg/video.ini"), "VIDEO", key); }
};

tel::FpsStats stats(double avg, double seconds = 20.0) { return tel::FpsStats{avg, avg - 10, avg - 8, 80, seconds}; }

TEST(AutotuneJob, WithoutAResultTheMeterJudgesAfterThreeMinutes) {
    World w;
    w.meter_figures = {stats(59.0, 180.0)};
    auto out = w.run(60);
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->error);
    ASSERT_EQ(out->report.runs.size(), 1u);
    EXPECT_EQ(out->report.runs[0].profile, tel::GraphicsPreset::Quality);
    EXPECT_TRUE(out->report.runs[0].passed); // 59.0 holds 98 % of 60
    EXPECT_EQ(out->report.chosen, tel::GraphicsPreset::Quality);
    EXPECT_TRUE(out->report.reached);
    EXPECT_FALSE(out->report.cancelled);
    EXPECT_GT(w.now, ns(180s));
    EXPECT_LT(w.now, ns(181s));
    EXPECT_EQ(w.log, (std::vector<std::string>{"run 4096 benchmark 1 vsync 0", "ended"}));
    // Afterwards: the benchmark switched off, the video file as the preset left it (the run's own
    // VSYNC and FPS cap changes undone), the preset chosen, the values before kept for an undo.
    EXPECT_EQ(*ac::core::ini_get(*ac::core::read_ini(w.docs / "cfg/race.ini"), "BENCHMARK", "ACTIVE"), "0");
    EXPECT_EQ(w.video_key("FPS_CAP_MS"), "16");
    EXPECT_EQ(w.video_key("SHADOW_MAP_SIZE"), "4096");
    auto backup = w.h.state.feature<TuneState>().backup.get();
    ASSERT_TRUE(backup);
    // The preset settings the player had: the patch is not installed and the game folder has no
    // system file, so 17 of the 23.
    EXPECT_EQ(backup->size(), 17u);
    EXPECT_EQ((*backup)[0], (std::pair<std::string, std::string>{"ac:doc:video:VIDEO:VSYNC", "1"}));
    auto log = tel::read_fps_log(app_data_dir().value());
    ASSERT_TRUE(log.last_tune);
    EXPECT_EQ(log.last_tune->report, out->report);
    EXPECT_FALSE(w.h.state.session_running.load());
}

TEST(AutotuneJob, AGameThatIgnoresTheRequestToEndIsEndedHard) {
    World w;
    w.game_script = "trap '' TERM; while :; do sleep 1; done";
    w.meter_figures = {stats(59.0, 180.0)};
    const auto t0 = std::chrono::steady_clock::now();
    auto out = w.run(60);
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->report.reached);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, vyre::testing::kHangGuard); // a few seconds, then ended hard
}

TEST(AutotuneJob, NoPresetHoldsTheTarget) {
    World w;
    w.meter_figures = {stats(100), stats(120), stats(130)};
    auto out = w.run(144);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->report.runs.size(), 3u);
    EXPECT_EQ(out->report.runs[1].profile, tel::GraphicsPreset::Balanced);
    EXPECT_EQ(out->report.runs[2].profile, tel::GraphicsPreset::Competitive);
    EXPECT_EQ(out->report.chosen, tel::GraphicsPreset::Competitive);
    EXPECT_FALSE(out->report.reached);
    EXPECT_FALSE(out->report.cancelled);
    EXPECT_EQ(w.video_key("SHADOW_MAP_SIZE"), "1024");
    EXPECT_EQ(w.log.size(), 4u);
    EXPECT_EQ(w.log[1], "run 2048 benchmark 1 vsync 0");
}

TEST(AutotuneJob, AGameThatEndsByItselfBeforeTenSecondsCancels) {
#ifdef _WIN32
    GTEST_SKIP() << "the game's stand-in runs through /bin/sh (its outcome decides the case)";
#endif
    World w;
    w.game_script = "exit 0";
    w.meter_figures = {stats(100, 5.0)};
    const std::string video_before = read_text(w.docs / "cfg/video.ini");
    auto out = w.run(60);
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->error);
    EXPECT_TRUE(out->report.runs.empty());
    EXPECT_TRUE(out->report.cancelled);
    EXPECT_FALSE(out->report.chosen);
    EXPECT_LT(w.now, ns(10s)); // it did not wait for a result
    EXPECT_EQ(read_text(w.docs / "cfg/video.ini"), video_before); // the values before written back
    EXPECT_FALSE(w.h.state.feature<TuneState>().backup.get());
}

TEST(AutotuneJob, OnlyResultFilesOfThisRunCountAndTheLatestWins) {
    World w;
    w.result("acbench_old.txt", "FPS: AVG=500 MIN=400\n", fs::file_time_type::clock::now() - 1h);
    w.on_sleep = [&](ns) {
        if (w.runs_started == 1 && !fs::exists(w.docs / "benchmarks/acbench_b.txt")) {
            const auto t = fs::file_time_type::clock::now();
            w.result("ACBENCH_b.txt", "FPS: AVG=70 MIN=33\n", t + 1s);
            w.result("acbench_a.txt", "FPS: AVG=50 MIN=20\n", t);
        }
    };
    w.meter_figures = {stats(40, 12.0)};
    auto out = w.run(60);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->report.runs.size(), 1u);
    // The file's average with the meter's other figures.
    EXPECT_EQ(out->report.runs[0].fps, (tel::FpsStats{70.0, 30.0, 32.0, 80, 12.0}));
    EXPECT_TRUE(out->report.reached);
    // Seen at the first look, then 1.5 s before the game is ended.
    EXPECT_EQ(w.now, ns(1500ms) + ns(500ms));
}

TEST(AutotuneJob, AFreshResultFromTheRunBeforeIsNotThisRunsResult) {
    World w;
    // Written a moment before the run, well inside the slack given to coarse file clocks.
    w.result("acbench_1.txt", "FPS: AVG=59.0 MIN=40\n", fs::file_time_type::clock::now());
    w.game_script = "exit 0";
    w.meter_figures = {std::nullopt};
    auto out = w.run(60);
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->report.cancelled);
    EXPECT_TRUE(out->report.runs.empty());
    EXPECT_EQ(read_text(w.docs / "cfg/video.ini"), kVideoIni);
}

TEST(AutotuneJob, AResultFileAloneCountsAsTenSeconds) {
#ifdef _WIN32
    GTEST_SKIP() << "the game's stand-in runs through /bin/sh (its outcome decides the case)";
#endif
    World w;
    w.on_sleep = [&](ns) {
        if (!fs::exists(w.docs / "benchmarks/acbench_1.txt"))
            w.result("acbench_1.txt", "x\r\nFPS: AVG=143.5 MIN=88% MAX=200\r\n", fs::file_time_type::clock::now());
    };
    w.meter_figures = {std::nullopt};
    auto out = w.run(144);
    ASSERT_TRUE(out);
    ASSERT_FALSE(out->report.runs.empty());
    EXPECT_EQ(out->report.runs[0].fps, (tel::FpsStats{143.5, 88.0, 88.0, 0, 10.0}));
    EXPECT_TRUE(out->report.runs[0].passed);
}

TEST(AutotuneJob, FailuresEndTheTuneAndPutTheValuesBack) {
    World w;
    tune_services().ensure_steam_running = []() -> std::expected<void, std::string> {
        return std::unexpected(std::string("Steam is not running or no user logged in within 60 s"));
    };
    const std::string video_before = read_text(w.docs / "cfg/video.ini");
    w.h.state.feature<TuneState>().backup.set(ac::core::SettingPairs{{"ac:doc:video:VIDEO:VSYNC", "1"}});
    auto out = w.run(60);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->error, "Steam is not running or no user logged in within 60 s");
    EXPECT_TRUE(out->report.cancelled);
    EXPECT_TRUE(out->report.runs.empty());
    EXPECT_EQ(w.runs_started, 0);
    EXPECT_EQ(read_text(w.docs / "cfg/video.ini"), video_before);
    // race.ini keeps the benchmark switched on until the next drive resets it.
    EXPECT_EQ(*ac::core::ini_get(*ac::core::read_ini(w.docs / "cfg/race.ini"), "BENCHMARK", "ACTIVE"), "1");
    // A failed tune leaves an earlier backup in place.
    EXPECT_EQ(w.h.state.feature<TuneState>().backup.get(), (ac::core::SettingPairs{{"ac:doc:video:VIDEO:VSYNC", "1"}}));

    // A video.ini that exists but cannot be read: the run changes nothing and ends with the error.
    World v;
    fs::remove(v.docs / "cfg/video.ini");
    fs::create_directories(v.docs / "cfg/video.ini");
    auto bad = v.run(60);
    ASSERT_TRUE(bad && bad->error);
    EXPECT_NE(bad->error->find("video.ini"), std::string::npos) << *bad->error;
    EXPECT_TRUE(fs::is_directory(v.docs / "cfg/video.ini"));
}

// --- Commands ---

TEST(PerformanceCommands, TargetRangeAndDecoding) {
    World w;
    for (const char* bad : {R"({"target":29})", R"({"target":501})"})
        EXPECT_EQ(show(w.h.call("autotune_start", bad)), "error:Pick a target between 30 and 500 FPS.") << bad;
    EXPECT_EQ(show(w.h.call("autotune_start", R"({"target":60.0})")),
              "error:invalid args `target` for command `autotune_start`: invalid type: floating point `60.0`, "
              "expected u32");
    EXPECT_EQ(show(w.h.call("autotune_start", R"({})")),
              "error:invalid args `target` for command `autotune_start`: command autotune_start missing required "
              "key target");
    EXPECT_FALSE(w.h.state.session_running.load());
    for (int target : {30, 500}) {
        World t;
        t.meter_figures = {stats(100)};
        auto f = t.ended.get_future();
        EXPECT_EQ(show(t.h.call("autotune_start", "{\"target\":" + std::to_string(target) + "}")), "ok:null");
        f.wait();
        EXPECT_EQ(t.log.front(), "hide");
    }
}

TEST(PerformanceCommands, ATuneFromStartToUndo) {
    World w;
    EXPECT_EQ(show(w.h.call("fps_info")),
              R"(ok:{"benchmark_available":true,"log":{"last_session":null,"last_tune":null},"can_revert":false})");
    w.meter_figures = {stats(59.0)};
    w.on_sleep = [&](ns) {
        if (!fs::exists(w.docs / "benchmarks/acbench_1.txt"))
            w.result("acbench_1.txt", "FPS: AVG=59.0 MIN=40\n", fs::file_time_type::clock::now());
    };
    auto f = w.ended.get_future();
    // Something left from an earlier tune that nobody took is dropped.
    w.h.state.feature<TuneState>().outcome.set(std::make_shared<const AutotuneOutcome>());
    ASSERT_EQ(show(w.h.call("autotune_start", R"({"target":60})")), "ok:null");
    EXPECT_EQ(show(w.h.call("autotune_start", R"({"target":60})")), "error:A session is already running.");
    f.wait();
    auto taken = w.h.call("take_autotune");
    ASSERT_TRUE(taken && *taken);
    EXPECT_EQ((**taken)["report"]["chosen"], "quality");
    EXPECT_EQ((**taken)["report"]["runs"][0]["fps"]["avg"], 59.0);
    EXPECT_TRUE((**taken)["error"].is_null());
    EXPECT_EQ(show(w.h.call("take_autotune")), "ok:null");

    auto info = w.h.call("fps_info");
    ASSERT_TRUE(info && *info);
    EXPECT_EQ((**info)["can_revert"], true);
    EXPECT_EQ((**info)["log"]["last_tune"]["report"], (**taken)["report"]);
    EXPECT_EQ(w.video_key("SHADOW_MAP_SIZE"), "4096");

    // A cancelled tune afterwards keeps the undo of the good one.
    w.ended = std::promise<void>();
    auto g = w.ended.get_future();
    w.game_script = "exit 0";
    w.on_sleep = nullptr;
    w.meter_figures = {std::nullopt};
    ASSERT_EQ(show(w.h.call("autotune_start", R"({"target":60})")), "ok:null");
    g.wait();
    EXPECT_EQ((*w.h.call("take_autotune"))->at("report")["cancelled"], true);
    EXPECT_EQ((*w.h.call("fps_info"))->at("can_revert"), true);

    // The undo puts back the values from before the first tune, once.
    EXPECT_EQ(show(w.h.call("autotune_revert")), "ok:null");
    EXPECT_EQ(read_text(w.docs / "cfg/video.ini"), kVideoIni);
    EXPECT_EQ(show(w.h.call("autotune_revert")), "error:Nothing to undo.");
    EXPECT_EQ((*w.h.call("fps_info"))->at("can_revert"), false);
}

TEST(PerformanceCommands, AFailedUndoKeepsTheValues) {
    World w;
    w.h.state.feature<TuneState>().backup.set(ac::core::SettingPairs{{"ac:doc:video:VIDEO:VSYNC", "0"}});
    w.h.state.settings.with([](Settings& s) { s.ac_root.reset(); });
    EXPECT_EQ(show(w.h.call("autotune_revert")), "error:Set your Assetto Corsa folder first.");
    EXPECT_TRUE(w.h.state.feature<TuneState>().backup.get().has_value());
    w.h.state.settings.with([&](Settings& s) { s.ac_root = w.game; });
    fs::remove(w.docs / "cfg/video.ini");
    fs::create_directories(w.docs / "cfg/video.ini");
    EXPECT_EQ(show(w.h.call("autotune_revert")).substr(0, 19), "error:I/O error at ");
    EXPECT_TRUE(w.h.state.feature<TuneState>().backup.get().has_value());
}

TEST(PerformanceCommands, StartRefusalsReleaseTheSession) {
    World w;
    fs::remove(w.game / "content/benchmark/benchmark.acr");
    EXPECT_EQ(show(w.h.call("autotune_start", R"({"target":60})")),
              "error:The game's benchmark replay (content\\benchmark) is missing. Verify the game files in Steam.");
    EXPECT_FALSE(w.h.state.session_running.load()); // a drive could start now
    EXPECT_EQ(show(w.h.call("fps_info")).substr(0, 32), R"(ok:{"benchmark_available":false,)");
    // A drive holds the session.
    w.h.state.session_running = true;
    write_text(w.game / "content/benchmark/benchmark.acr", "replay");
    EXPECT_EQ(show(w.h.call("autotune_start", R"({"target":60})")), "error:A session is already running.");
    EXPECT_TRUE(w.h.state.session_running.load());
    // Without a game folder the page still gets the log.
    w.h.state.settings.with([](Settings& s) { s.ac_root.reset(); });
    EXPECT_EQ(show(w.h.call("fps_info")),
              R"(ok:{"benchmark_available":false,"log":{"last_session":null,"last_tune":null},"can_revert":false})");
}

TEST(PerformanceCommands, WithoutItsThreadTheTuneEndsAtOnce) {
    World w;
    tune_services().start_thread = [](std::function<void()>) { throw std::system_error(EAGAIN, std::generic_category()); };
    const auto answer = show(w.h.call("autotune_start", R"({"target":60})"));
    EXPECT_EQ(answer.substr(0, 33), "error:could not start the tune: R");
    EXPECT_FALSE(w.h.state.session_running.load());
    EXPECT_EQ(w.log, (std::vector<std::string>{"hide", "ended"})); // the window comes back
    auto taken = w.h.call("take_autotune");
    ASSERT_TRUE(taken && *taken);
    EXPECT_EQ((**taken)["report"]["cancelled"], true);
    EXPECT_EQ("error:" + (**taken)["error"].get<std::string>(), answer);
    EXPECT_EQ(read_text(w.docs / "cfg/video.ini"), kVideoIni);
}

TEST(PerformanceCommands, PatchValuesAreSavedOnlyWithThePatch) {
    World w;
    auto without = w.job(60).saved;
    EXPECT_TRUE(std::none_of(without.begin(), without.end(), [](const auto& p) { return p.first.starts_with("csp:"); }));
    write_text(w.game / "dwrite.dll", "x");
    fs::create_directories(w.game / "extension/config");
    write_text(w.docs / "cfg/extension/grass_fx.ini", "[RENDERING]\r\nQUALITY=2\r\n");
    auto with = w.job(60).saved;
    EXPECT_TRUE(std::any_of(with.begin(), with.end(), [](const auto& p) { return p.first.starts_with("csp:"); }));
}

} // namespace
} // namespace app::telemetry
