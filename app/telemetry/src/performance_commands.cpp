/*
 * Handles the performance commands: the FPS information, and starting, collecting and undoing a
 * tune. handle_autotune_start claims the session, gathers the job and hands it to a thread; the
 * front end later collects the outcome with handle_take_autotune. handle_autotune_revert writes
 * back the values from before the last chosen tune. The handlers and the tune's thread share
 * TuneState, whose members are reached under their locks.
 */
#include <ac/core/settings/profiles.hpp>
#include <ac/telemetry/fps_log.hpp>

#include "app/settings.hpp"
#include "app/telemetry/autotune.hpp"

namespace app::telemetry {

namespace tel = ac::telemetry;

Answer handle_fps_info(Call& call) {
    auto root = current_game_root(call.state());
    const bool available = root && benchmark_replay_path(*root);
    tel::FpsLog log;
    if (auto dir = app_data_dir()) log = tel::read_fps_log(*dir);
    // Looks at the backup under its lock without taking it, so asking does not use up the undo.
    const bool can_revert = call.state().feature<TuneState>().backup.with([](const auto& b) { return b.has_value(); });
    Json out;
    out["benchmark_available"] = available;
    out["log"] = tel::fps_log_json(log);
    out["can_revert"] = can_revert;
    return out;
}

Answer handle_autotune_start(Call& call) {
    // The cast turns -1 into 4294967295, which the upper bound refuses. 30 and 500 themselves are
    // accepted.
    const auto target = static_cast<std::uint32_t>(call.integer("target"));
    if (target < 30 || target > 500) return std::unexpected(std::string("Pick a target between 30 and 500 FPS."));
    auto& sv = tune_services();
    if (!sv.check_session_start) return std::unexpected(std::string(kNotAvailable));
    AppState& state = call.state();
    auto start = sv.check_session_start(state);
    if (!start) return std::unexpected(start.error());
    if (!benchmark_replay_path(start->game_root)) {
        // check_session_start has claimed the session by now, so an early return must release it
        // or later drives stay blocked. Once the job runs, finish_tune does this instead.
        release(state.session_running);
        return std::unexpected(std::string(
            "The game's benchmark replay (content\\benchmark) is missing. Verify the game files in Steam."));
    }
    auto paths = edit_paths(state);
    if (!paths) {
        release(state.session_running);
        return std::unexpected(paths.error());
    }

    AutotuneJob job;
    job.paths = *paths;
    job.game_root = start->game_root;
    job.docs = start->docs;
    // Read before the first preset is applied; these values are what a failed tune or an undo
    // writes back.
    job.saved = ac::core::graphics_profile_current_values(*paths);
    job.perf = start->perf;
    job.target = target;
    job.ctx = &call.ctx;

    // Cleared before the thread starts, so an older outcome is not taken for this tune's and a
    // quick new one is not wiped.
    state.feature<TuneState>().outcome.set(nullptr);
    if (sv.hide_ui_for_session) sv.hide_ui_for_session(call.ctx);
    // The thread gets its own copy, because `job` is still needed below if the thread does not
    // start.
    auto shared = std::make_shared<AutotuneJob>(job);
    try {
        sv.start_thread([shared] { run_autotune_job(std::move(*shared)); });
    } catch (const std::exception& e) {
        // Without its thread the tune ends here the way every tune ends.
        const std::string text = std::string("could not start the tune: ") + e.what();
        tel::TuneReport report;
        report.target = target;
        // Writes the saved values back, stores an outcome with the error and ends the session,
        // which also undoes the hiding of the UI where the end hook does that.
        finish_tune(job, std::move(report), text);
        return std::unexpected(text);
    }
    return Json(nullptr);
}

Answer handle_take_autotune(Call& call) {
    // Taking empties the slot, so the outcome is delivered once; null means the tune is still
    // running or was already collected.
    auto outcome = call.state().feature<TuneState>().outcome.take();
    if (!outcome) return Json(nullptr);
    Json out;
    out["report"] = tel::tune_report_json(outcome->report);
    out["error"] = outcome->error ? Json(*outcome->error) : Json(nullptr);
    return out;
}

Answer handle_autotune_revert(Call& call) {
    auto& backup = call.state().feature<TuneState>().backup;
    // Taken out before the work, so two reverts at once cannot both apply the same values.
    auto saved = backup.take();
    if (!saved) return std::unexpected(std::string("Nothing to undo."));
    // A revert that fails keeps the values for another try: they are the only copy of the
    // settings from before the tune.
    auto keep = [&] {
        backup.with([&](std::optional<ac::core::SettingPairs>& b) {
            // Put back just when the slot is still empty: a tune that finished meanwhile has
            // stored newer values, which win. `saved` is moved from here, so return right after
            // calling keep.
            if (!b) b = std::move(saved);
        });
    };
    auto paths = edit_paths(call.state());
    if (!paths) {
        keep();
        return std::unexpected(paths.error());
    }
    if (auto r = ac::core::apply_setting_values(*paths, *saved); !r) {
        keep();
        return std::unexpected(r.error());
    }
    return Json(nullptr);
}

} // namespace app::telemetry
