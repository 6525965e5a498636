// How the features meet. A feature never names another: what one needs of another (the drive's
// hooks into telemetry, music, presence, car profiles and the keyboard-assist app) is connected
// here, and each feature's start-up steps are listed here in the order the start-up runs them.
#include <mutex>
#include <vector>

#include "app/command_table.hpp"
#include "app/controls/car_profiles.hpp"
#include "app/controls/commands.hpp"
#include "app/discord/presence.hpp"
#include "app/launch/drive.hpp"
#include "app/music/drive.hpp"
#include "app/launch/race_config.hpp"
#include "app/mods/commands.hpp"
#include "app/telemetry/autotune.hpp"
#include "app/telemetry/drive_record.hpp"

namespace app {

namespace {

ac::telemetry::Timing& meter_timing() {
    static ac::telemetry::Timing timing = ac::telemetry::real_timing();
    return timing;
}

// The drive's FPS meter and telemetry sampler.
launch::DriveMeters start_drive_meters(const PerfOptions& perf) {
    auto set = telemetry::start_drive_meters(perf.monitor_fps, perf.record_telemetry, meter_timing());
    launch::DriveMeters m;
    m.stop_fps = [set] { return set->stop_fps(); };
    m.stop_telemetry = [set] { return set->stop_recording(); };
    m.abandon = [set] { set->abandon(); };
    return m;
}

// After the game: the recording and the history line.
void record_drive(const launch::SessionLaunch& launch, const launch::GameRun& run, std::uint64_t at,
                  std::uint64_t duration_secs, SessionOutcome& outcome) {
    if (!launch.app_data) return;
    telemetry::FinishedDrive d;
    d.app_data = *launch.app_data;
    d.game_root = launch.game_root;
    if (launch.join) {
        d.car_id = launch.join->car_id;
        d.track_id = launch.join->track_id;
        d.layout_id = launch.join->layout_id;
        d.mode = "online";
        d.server_name = launch.join->server_name;
    } else {
        d.car_id = launch.session.car_id;
        d.track_id = launch.session.track_id;
        d.layout_id = launch.session.layout_id;
        d.mode = launch.session.mode == launch::SessionMode::Drift ? "drift" : "practice";
    }
    d.at = static_cast<std::int64_t>(at);
    d.duration_secs = duration_secs;
    if (run.result && run.result->drift)
        d.drift = ac::telemetry::DriftScore{run.result->drift->points, run.result->drift->combos, run.result->drift->levels};
    d.fps = run.fps;
    if (run.recording) d.recording = &*run.recording;
    if (run.fps) telemetry::record_drive_fps(d);
    auto step = telemetry::record_drive_history(d);
    outcome.session_at = step.session_at;
    outcome.summary = std::move(step.summary);
}

// The tune shares the drive's single session and its way of starting the game.
void install_tune_services() {
    auto& tune = telemetry::tune_services();
    tune.check_session_start = [](AppState& state) -> std::expected<telemetry::SessionStart, std::string> {
        auto sc = launch::check_session_start(state);
        if (!sc) return std::unexpected(sc.error());
        return telemetry::SessionStart{sc->game_root, sc->docs, sc->perf};
    };
    tune.hide_ui_for_session = [](Context& ctx) { launch::hide_ui_for_session(ctx); };
    tune.on_game_session_ended = [](Context& ctx) { launch::on_game_session_ended(ctx); };
    tune.check_launch_prerequisites = [](const std::filesystem::path& root) -> std::expected<void, std::string> {
        auto r = launch::check_launch_prerequisites(root, launch::drive_services().probe);
        if (!r) return std::unexpected(launch::fmt_launch_error(r.error()));
        return {};
    };
    tune.reset_race_ini_flags = [](ac::core::IniDocument& doc) { launch::reset_race_ini_flags(doc); };
    tune.ensure_steam_running = []() -> std::expected<void, std::string> {
        const auto& drive = launch::drive_services();
        auto r = launch::ensure_steam_running(drive.probe, drive.steam_wait);
        if (!r) return std::unexpected(launch::fmt_launch_error(r.error()));
        return {};
    };
    tune.ensure_steam_appid_file = [](const std::filesystem::path& root) -> std::expected<void, std::string> {
        auto r = launch::ensure_steam_appid_file(root);
        if (!r) return std::unexpected(launch::fmt_launch_error(r.error()));
        return {};
    };
    tune.spawn_game = [](const std::filesystem::path& root) -> std::expected<vyre::platform::ChildProcess, std::string> {
        auto r = launch::spawn_game_process(root, launch::drive_services().probe);
        if (!r) return std::unexpected(launch::fmt_launch_error(r.error()));
        return std::move(*r);
    };
}

} // namespace

std::span<const FeatureSetup> feature_setups() {
    static const std::vector<FeatureSetup> steps = {
        // Mod installs cut short by the last run put right before anything reads the game's content.
        mods::recovery_setup(),
        // The keyboard-assist app refreshed in the game folder.
        controls::assist_setup(),
        // The presence worker, and the first presence.
        {nullptr, discord::start_presence},
    };
    return steps;
}

void install_features() {
    static std::once_flag once;
    std::call_once(once, [] {
        launch::DriveServices& drive = launch::drive_services();
        drive.update_presence = discord::update_presence;
        drive.install_assist_app = controls::refresh_assist_app;
        drive.start_music_bridge = music::start_music_bridge;
        drive.start_playlist = music::start_drive_playlist;
        drive.apply_car_profile = [](const launch::SessionLaunch& launch) -> std::function<void()> {
            const std::string& car = launch.join ? launch.join->car_id : launch.session.car_id;
            return controls::apply_car_profile_for_drive(*launch.edit, *launch.app_data, car);
        };
        drive.start_meters = start_drive_meters;
        drive.record_drive = record_drive;
        install_tune_services();
    });
}

void use_drive_meter_timing(ac::telemetry::Timing timing) { meter_timing() = std::move(timing); }

void setup_app_with_features(Context& ctx) {
    install_features();
    setup_app(ctx, feature_setups());
}

} // namespace app
