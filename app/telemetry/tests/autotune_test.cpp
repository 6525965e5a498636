#include "app/telemetry/autotune.hpp"

#include <deque>
#include <future>

#include <ac/core/ini.hpp>
#include <ac/core/settings/profiles.hpp>
#include <ac/telemetry/fps_log.hpp>

#include "app/settings.hpp"
#include "app/testing/harness.hpp"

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
    std::string game_script = "sleep 30";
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
            return vyre::platform::spawn_process(o);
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
            std::this_thread::sleep_for(1ms); // lets a game that ends by itself be seen ending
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

TEST(AutotuneJob, AResultFileAloneCountsAsTenSeconds) {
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

} // namespace
} // namespace app::telemetry
