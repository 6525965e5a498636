/*
 * Carries one drive from the request to start it until the launcher's window is back. The starting
 * side validates the ids, claims the session_running flag, closes the window and packs what the
 * drive needs into a SessionLaunch; a separate thread then writes the race files, runs the game to
 * its end and stores a SessionOutcome. That flag spans both sides: a refused start gives it back
 * at once, otherwise on_game_session_ended does. The outcome has to be stored before that call,
 * because it frees the flag and brings the window back. Optional steps come from the function
 * table in drive_services and are tested before use.
 */
#include "app/launch/drive.hpp"

#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>
#include <utility>

#include "ac/core/ini.hpp"
#include "ac/core/root.hpp"
#include "app/crash_log.hpp"
#include "app/executor.hpp"
#include "app/launch/commands.hpp"
#include "app/launch/race_config.hpp"
#include "vyre/platform/file.hpp"

namespace app::launch {
namespace fs = std::filesystem;

namespace {

constexpr const char* kCspInstalling = "Wait until Custom Shaders Patch finishes installing.";
constexpr const char* kUpdateInstalling =
    "An update of this program is being installed and will restart it. Start the drive once it has restarted.";

// Counts whole elapsed seconds, rounded down, so 2.9 s gives 2. The result is unsigned, so a mark
// lying ahead of the clock gives 0 instead of wrapping round to a huge number.
std::uint64_t seconds_since(std::chrono::steady_clock::time_point mark) {
    auto d = std::chrono::steady_clock::now() - mark;
    if (d.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

} // namespace

// One table serves the whole process and is built on the first call. Callers here hold references
// to it rather than copies, so an entry replaced during a drive is seen by the steps that have not
// run yet.
DriveServices& drive_services() {
    static DriveServices services;
    return services;
}

// On success the caller holds the session_running claim and has to end it through
// on_game_session_ended. On an error the claim was either never taken or has already been given
// back, so the caller must not release it.
std::expected<StartContext, std::string> check_session_start(AppState& state) {
    if (state.csp_installing.load()) return std::unexpected(std::string(kCspInstalling));
    if (state.update_installing.load()) return std::unexpected(std::string(kUpdateInstalling));
    // A failed claim means that another session holds the flag, so this return must leave it
    // alone.
    if (!claim(state.session_running)) return std::unexpected(std::string("A session is already running."));
    // The installations claim their own flag before they look at ours; looking again after our
    // claim means the two can never both pass.
    if (state.csp_installing.load()) {
        // From here on each refusal releases the claim before it returns; otherwise later starts
        // would be turned away as if a session were still running.
        release(state.session_running);
        return std::unexpected(std::string(kCspInstalling));
    }
    if (state.update_installing.load()) {
        release(state.session_running);
        return std::unexpected(std::string(kUpdateInstalling));
    }
    StartContext sc;
    // The performance options are copied once, so the drive keeps these values even when the
    // settings change while it runs.
    sc.perf = state.settings.with([](const Settings& s) { return s.perf; });
    auto root = current_game_root(state);
    if (!root) {
        release(state.session_running);
        return std::unexpected(std::string("Assetto Corsa folder is not set."));
    }
    sc.game_root = *root;
    const auto& probe = drive_services().probe;
    auto docs = probe.documents_dir();
    if (!docs) {
        release(state.session_running);
        return std::unexpected(docs.error());
    }
    sc.docs = *docs;
    // Only a check at Error level blocks the start. Steam not running is a mere warning here,
    // because launch_and_watch_game calls ensure_steam_running later.
    if (!run_system_checks(sc.game_root, probe).can_start) {
        release(state.session_running);
        return std::unexpected(std::string("System check failed. Open Settings \u2192 System check."));
    }
    return sc;
}

// The main window is closed, not just hidden, which is why on_game_session_ended has to recreate
// it.
void hide_ui_for_session(Context& ctx) {
    ctx.state.input_watch->exchange(false);
    ctx.window.close_main_window();
}

// Shared ending for a drive that ran and for one whose thread could not be made. The phase goes
// back to menus before the presence update, so that update reads the new state. It may run on the
// drive's thread, so the window is recreated through the main executor.
void on_game_session_ended(Context& ctx) {
    release(ctx.state.session_running);
    ctx.state.session_phase.with([](SessionPhase& p) { p.kind = kSessionKindMenus; });
    if (const auto& presence = drive_services().update_presence) presence(ctx.state);
    // Only the address is captured, so the Context has to outlive the posted task.
    Context* c = &ctx;
    ctx.exec.main().post([c] { c->window.recreate_main_window(); });
}

// Returns as soon as the drive's thread has been started, so success says nothing about the game
// itself. Later failures are reported only through state.outcome.
std::expected<void, std::string> prepare_and_start_session(Context& ctx, DriftSession session,
                                                           std::optional<RemoteJoin> join) {
    // The ids become folder names and INI values: refused before anything is claimed or written.
    // A join writes the server's ids alone; its session record names no car.
    if (auto ids = join ? check_folder_ids(*join) : check_folder_ids(session); !ids) return std::unexpected(ids.error());
    auto sc = check_session_start(ctx.state);
    if (!sc) return std::unexpected(sc.error());
    auto& services = drive_services();

    // Clears the previous drive's outcome so that it cannot be taken for the result of this one.
    ctx.state.outcome.set(nullptr);
    SessionLaunch launch;
    launch.ctx = &ctx;
    launch.game_root = sc->game_root;
    launch.docs = sc->docs;
    launch.perf = sc->perf;
    // Both folders are optional. Without the edit paths or the data folder run_game_session skips
    // the car profile, and without the data folder it does not record the drive.
    if (auto edit = edit_paths(ctx.state)) launch.edit = *edit;
    if (auto dir = app_data_dir()) launch.app_data = *dir;
    launch.join = std::move(join);

    hide_ui_for_session(ctx);
    const std::uint64_t now = unix_seconds_now();
    // Any mode other than Drift is shown as practice; a join takes its kind from the session
    // record in the same way.
    const std::uint8_t kind = session.mode == SessionMode::Drift ? kSessionKindDrift : kSessionKindPractice;
    ctx.state.session_phase.with([&](SessionPhase& p) {
        p.started_at = now;
        p.kind = kind;
    });
    // Has to follow the phase change above, since the update reads the shared state.
    if (services.update_presence) services.update_presence(ctx.state);
    if (services.start_music_bridge) launch.stop_music_bridge = services.start_music_bridge(ctx, launch.game_root);
    if (services.install_assist_app) services.install_assist_app(ctx.state, launch.game_root, launch.edit);
    if (services.start_playlist) services.start_playlist(ctx, session);
    // Moved only now, because the kind and the playlist above still read session.
    launch.session = std::move(session);

    // The thread owns the launch; when it cannot be made, the drive ends here the way every drive
    // ends, so nothing stays claimed or closed.
    auto shared = std::make_shared<SessionLaunch>(std::move(launch));
    try {
        // The body holds a shared pointer, so it can be copied into start_thread while the catch
        // block can still reach the launch. It moves the contents out, so it may run only once.
        auto body = [shared] { run_game_session(std::move(*shared)); };
        if (services.start_thread) services.start_thread(body);
        else std::thread(body).detach();
    } catch (const std::exception& e) {
        const std::string text = std::string("could not start the drive: ") + e.what();
        // Normally run_game_session stops the bridge; without a thread it never runs, so that is
        // done here.
        if (shared->stop_music_bridge) shared->stop_music_bridge();
        auto outcome = std::make_shared<SessionOutcome>();
        outcome->error = text;
        ctx.state.outcome.set(outcome);
        on_game_session_ended(ctx);
        return std::unexpected(text);
    }
    return {};
}

// Blocks until the game has exited and asks for no restart. The two Steam steps come before the
// priority and the meters are touched, so their early returns have nothing to undo. Failures after
// that point go through fail.
std::expected<GameRun, LaunchError> launch_and_watch_game(const fs::path& root, const fs::path& docs,
                                                          const PerfOptions& perf) {
    const auto& services = drive_services();
    if (auto r = ensure_steam_running(services.probe, services.steam_wait); !r) return std::unexpected(r.error());
    if (auto r = ensure_steam_appid_file(root); !r) return std::unexpected(r.error());

    // File times here come from a coarse clock that may lag the precise one by a tick; a result
    // written right after the start must still count as written during the drive. The file's time
    // is the system's own, to the sub-second (the C++ runtime's on Windows keeps whole seconds).
    const auto start_time = std::chrono::system_clock::now() - std::chrono::milliseconds(100);
    // Zero stands for a priority that was not changed, either because the option is off or because
    // the change was not made. The same value is later passed to restore_own_priority.
    const int priority_before = perf.idle_launcher ? set_own_priority_idle() : 0;
    if (perf.idle_launcher && priority_before == 0)
        std::fputs("launcher priority left as it is: it could not be raised again after the drive\n", stderr);
    DriveMeters meters;
    if (services.start_meters) meters = services.start_meters(perf);

    // Undoes what has been set up so far: the meters are abandoned rather than stopped for their
    // readings, and the launcher's priority is put back.
    auto fail = [&](LaunchError e) -> std::expected<GameRun, LaunchError> {
        if (meters.abandon) meters.abandon();
        vyre::platform::restore_own_priority(priority_before);
        return std::unexpected(std::move(e));
    };

    const fs::path race_ini = ac::core::race_ini_path(docs);
    // Each round runs the game once and then reads race.ini again. If RESTART is ACTIVE after the
    // first exit, the flag is cleared and the game starts a second time; if it is clear after the
    // next exit, the loop ends. reset_race_ini_flags has cleared it beforehand, so an old request
    // does not count.
    for (;;) {
        auto child = spawn_game_process(root, services.probe);
        if (!child) return fail(child.error());
        if (perf.high_priority_game && !child->set_high_priority())
            std::fputs("the game's high priority could not be set: this user may not raise priorities\n", stderr);
        (void)child->wait();
        auto doc = ac::core::read_ini(race_ini);
        if (!doc) return fail(LaunchError::from_core(doc.error()));
        const auto* restart = ac::core::ini_section(*doc, "RESTART");
        if (!restart || !ac::core::ini_get_flag(*restart, "ACTIVE").value_or(false)) break;
        // The cleared flag has to reach the disk before the next start, or the same request would
        // be found again after every exit.
        ac::core::ini_set_flag(ac::core::ini_section_mut(*doc, "RESTART"), "ACTIVE", false);
        if (auto w = ac::core::write_ini_whole(*doc, race_ini); !w) return fail(LaunchError::from_core(w.error()));
    }

    GameRun run;
    const fs::path out = ac::core::race_out_path(docs);
    // A missing or older result file is no error: run.result just stays empty. The time test also
    // covers an old file that run_game_session tried to remove but could not.
    if (auto info = vyre::platform::path_info(out, true); info && info->kind == vyre::platform::PathKind::file) {
        const auto written = std::chrono::system_clock::time_point(std::chrono::seconds(info->modified.seconds)) +
                             std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                 std::chrono::nanoseconds(info->modified.nanoseconds));
        if (written >= start_time) run.result = read_race_result(out);
    }
    if (meters.stop_fps) run.fps = meters.stop_fps();
    if (meters.stop_telemetry) run.recording = meters.stop_telemetry();
    if (!vyre::platform::restore_own_priority(priority_before))
        std::fputs("the launcher's priority could not be put back\n", stderr);
    return run;
}

// Body of the drive's thread. It reports nothing to its caller: success, launch errors and
// exceptions all end up in the outcome, and the claim is released in the last line.
void run_game_session(SessionLaunch launch) {
    prepare_thread_for_crash_log();
    const auto& services = drive_services();
    auto outcome = std::make_shared<SessionOutcome>();
    const auto mark = std::chrono::steady_clock::now();
    // Undoes the car profile. It stays empty when no profile was applied, and it is called at most
    // once, either right after the game or after the catch blocks.
    std::function<void()> put_back;
    try {
        if (launch.edit && launch.app_data && services.apply_car_profile) put_back = services.apply_car_profile(launch);

        // The type needs a starting value; each branch below replaces it before it is read.
        std::expected<GameRun, LaunchError> run = std::unexpected(LaunchError::steam_not_ready());
        if (auto pre = check_launch_prerequisites(launch.game_root, services.probe); !pre) {
            run = std::unexpected(pre.error());
        } else {
            std::error_code ec;
            // Removes the last drive's result so that it cannot pass for this one. The error is
            // ignored because there is often no such file, and the time test in
            // launch_and_watch_game covers one that stays.
            fs::remove(ac::core::race_out_path(launch.docs), ec);
            if (auto w = write_race_config(launch.docs, launch.session, launch.join); !w) {
                run = std::unexpected(LaunchError::from_core(w.error()));
            } else {
                run = launch_and_watch_game(launch.game_root, launch.docs, launch.perf);
                // Done after a failed launch too, since the race file already holds the join data
                // by then.
                if (launch.join) clear_remote_active(launch.docs);
            }
        }
        // The exchange empties put_back before the call, so if the call throws, the block after
        // the handlers does not run it again.
        if (put_back) std::exchange(put_back, nullptr)();

        if (!run) {
            outcome->error = fmt_launch_error(run.error());
            outcome->duration_secs = seconds_since(mark);
        } else {
            const std::uint64_t at = unix_seconds_now();
            // Has to come before the result is moved into the outcome below, or the recorder would
            // be given an emptied run.
            if (launch.app_data && services.record_drive)
                services.record_drive(launch, *run, at, seconds_since(mark), *outcome);
            outcome->duration_secs = seconds_since(mark);
            outcome->result = std::move(run->result);
            if (run->fps) outcome->fps = ac::telemetry::fps_stats_json(*run->fps);
        }
    } catch (const std::exception& e) {
        // Nothing may escape the thread: the drive still ends with an outcome.
        outcome->error = std::string("the drive failed: ") + e.what();
        outcome->duration_secs = seconds_since(mark);
    } catch (...) {
        outcome->error = "the drive failed";
        outcome->duration_secs = seconds_since(mark);
    }
    // A drive that ended by an exception still puts the player's own controls values back.
    if (put_back) {
        try {
            put_back();
        } catch (...) {
        }
    }
    // An exception from stopping the music is dropped, because the outcome must still be stored
    // and the session released.
    try {
        if (launch.stop_music_bridge) launch.stop_music_bridge();
    } catch (...) {
    }
    launch.ctx->state.outcome.set(outcome);
    on_game_session_ended(*launch.ctx);
}

// An empty string means the record decodes; otherwise the text is the decoder's error.
std::string check_drift_session(const Json& v) {
    auto s = decode_drift_session(v);
    return s ? std::string() : s.error();
}

// Answers null once the thread is started, not when the drive is over. A record that does not
// decode is reported against the "session" argument, before anything is claimed.
Answer handle_start(Call& call) {
    auto session = decode_drift_session(call.arg("session"));
    if (!session) return call.invalid("session", session.error());
    if (auto r = prepare_and_start_session(call.ctx, std::move(*session), std::nullopt); !r)
        return std::unexpected(r.error());
    return Json(nullptr);
}

} // namespace app::launch
