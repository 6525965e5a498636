/*
 * Plays the game's benchmark replay with one graphics preset after another and keeps the first
 * whose average passes the target. run_autotune_job walks kOrder; for a preset, benchmark_run
 * edits the ini files, starts the game, waits for a result file and puts video.ini back.
 * finish_tune then settles the settings and ends the session. The launcher, clock, thread and
 * meter are reached through the one tune_services object, whose launcher hooks have to be set
 * before a tune can play. The outcome and the undo values reach the command handlers through
 * TuneState.
 */
#include "app/telemetry/autotune.hpp"

#include <map>

#include <thread>

#include <ac/core/error.hpp>
#include <ac/core/json.hpp>
#include <ac/core/settings/profiles.hpp>
#include <vyre/platform/fs.hpp>

#include "app/crash_log.hpp"
#include "app/settings.hpp"
#include "vyre/platform/text.hpp"

namespace app::telemetry {

namespace tel = ac::telemetry;
using namespace std::chrono_literals;
using ns = std::chrono::nanoseconds;

// One instance for the whole process, handed out by reference so that start-up code and tests can
// replace members. The launcher hooks start empty and are tested before use; now, sleep and
// start_thread are called untested, so a replacement must not be empty.
TuneServices& tune_services() {
    static TuneServices services = [] {
        TuneServices s;
        s.start_thread = [](std::function<void()> body) {
            // Nobody can join a detached thread, so the body itself has to store the outcome and
            // end the session.
            std::thread([body = std::move(body)] {
                prepare_thread_for_crash_log();
                body();
            }).detach();
        };
        s.start_meter = [] {
            // std::function needs copyable closures, so the meter sits behind a shared_ptr that
            // stop and drop both hold.
            auto meter = std::make_shared<tel::FpsMeter>(tel::start_fps_meter());
            RunMeter m;
            m.stop = [meter] { return tel::stop_fps_meter(*meter); };
            m.drop = [meter] { meter->abandon(); };
            return m;
        };
        s.now = [] { return std::chrono::duration_cast<ns>(std::chrono::steady_clock::now().time_since_epoch()); };
        s.sleep = [](ns d) {
            if (d.count() > 0) std::this_thread::sleep_for(d);
        };
        return s;
    }();
    return services;
}

// With the error_code form a missing folder or an unreadable path gives false instead of an
// exception.
bool benchmark_replay_path(const fs::path& game_root) {
    std::error_code ec;
    return fs::is_regular_file(game_root / "content" / "benchmark" / "benchmark.acr", ec);
}

std::expected<FileSnapshot, std::string> take_file_snapshot(const fs::path& path) {
    FileSnapshot snap;
    snap.path = path;
    auto bytes = vyre::platform::read_file(path);
    if (bytes) {
        snap.content = std::move(*bytes);
        return snap;
    }
    std::error_code ec;
    // symlink_status does not follow links, so a link to a missing target counts as existing and
    // gives the error below. Empty content is returned just for a path that is really absent,
    // because restoring such a snapshot deletes the file.
    if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) return snap;
    return std::unexpected(ac::core::CoreError::io(path, bytes.error()).text());
}

void restore_file_snapshot(const FileSnapshot& snap) {
    if (snap.content) {
        (void)vyre::platform::write_file_atomic(snap.path, *snap.content);
    } else {
        std::error_code ec;
        fs::remove(snap.path, ec);
    }
}

namespace {

// The order matters twice: the loop stops at the first pass, so richer presets come first, and
// Competitive has to be last because run_autotune_job falls back to it when nothing passes.
constexpr tel::GraphicsPreset kOrder[] = {tel::GraphicsPreset::Quality, tel::GraphicsPreset::Balanced,
                                          tel::GraphicsPreset::Competitive};

// Converts by number, so both enums must give the same preset the same value.
ac::core::GraphicsProfile profile_of(tel::GraphicsPreset p) { return static_cast<ac::core::GraphicsProfile>(p); }

// The result files a folder holds, by name, with their times.
using ResultTimes = std::map<std::string, fs::file_time_type>;

// A missing or unreadable folder gives an empty map, which callers read as no results yet. A file
// whose time cannot be read is left out.
ResultTimes result_times(const fs::path& folder) {
    ResultTimes out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        auto name = vyre::platform::path_utf8(it->path().filename());
        if (!tel::is_bench_result_file(name)) continue;
        std::error_code tec;
        const auto t = it->last_write_time(tec);
        if (!tec) out.emplace(std::move(name), t);
    }
    return out;
}

// The newest benchmark result written since `since` and not already there, unchanged, before the
// run began (a run that ends quickly would otherwise take the previous run's file, which can be
// younger than the slack `since` allows); on equal times the one with the greater name.
std::optional<fs::path> newest_result(const fs::path& folder, fs::file_time_type since, const ResultTimes& before) {
    std::optional<fs::path> best;
    fs::file_time_type best_time{};
    for (const auto& [name, t] : result_times(folder)) {
        if (t < since) continue;
        if (auto old = before.find(name); old != before.end() && old->second == t) continue;
        // The map is sorted by name, so >= lets the later name win a tie.
        if (!best || t >= best_time) {
            best = folder / name;
            best_time = t;
        }
    }
    return best;
}

// Ends the game and waits for it. A game that ignores the request (a process under Linux may) is
// ended hard after a few seconds, so the tune never waits forever.
void end_game(vyre::platform::ChildProcess& game) {
    if (game.terminate()) {
        // 100 checks 50 ms apart give the game about 5 seconds. A failed status query also ends
        // the loop, and kill is used only when the game is known to be still running.
        for (int i = 0; i < 100; ++i) {
            auto ended = game.has_exited();
            if (!ended || *ended) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (auto ended = game.has_exited(); ended && !*ended) game.kill();
    }
    (void)game.wait();
}

// Waits for the game's result file; none when the game ends first or none comes in time.
std::optional<fs::path> wait_for_result(vyre::platform::ChildProcess& game, const fs::path& folder, ns t0,
                                        fs::file_time_type w0, const ResultTimes& before) {
    const auto& sv = tune_services();
    for (;;) {
        if (auto ended = game.has_exited(); ended && *ended) return std::nullopt;
        if (auto found = newest_result(folder, w0, before)) {
            // The file can be seen while the game is still writing it, so the game gets the settle
            // time (1.5 s by default) before it is ended.
            sv.sleep(sv.settle);
            end_game(game);
            return found;
        }
        // Clamped at zero in case a replaced clock reads earlier than t0. With the defaults, the
        // wait is given up at the first poll that finds more than 180 s gone.
        const ns elapsed = std::max(ns{0}, sv.now() - t0);
        if (elapsed > sv.give_up) {
            end_game(game);
            return std::nullopt;
        }
        sv.sleep(sv.poll);
    }
}

struct RunFigures {
    std::optional<tel::FpsStats> meter;
    std::optional<tel::BenchmarkFigures> file;
};

std::string core_text(const ac::core::CoreError& e) { return e.text(); }

// One benchmark replay with the preset already chosen; the figures, or the failure's text.
std::expected<RunFigures, std::string> benchmark_run(const AutotuneJob& job, tel::GraphicsPreset preset) {
    const auto& sv = tune_services();
    if (auto r = ac::core::apply_graphics_preset(job.paths, profile_of(preset)); !r) return std::unexpected(r.error());
    if (sv.check_launch_prerequisites)
        if (auto r = sv.check_launch_prerequisites(job.game_root); !r) return std::unexpected(r.error());

    // Both edits of race.ini must be on disk before the game starts.
    const fs::path race = job.docs / "cfg" / "race.ini";
    {
        auto doc = ac::core::read_ini(race);
        if (!doc) return std::unexpected(core_text(doc.error()));
        if (sv.reset_race_ini_flags) sv.reset_race_ini_flags(*doc);
        ac::core::ini_set_int(ac::core::ini_section_mut(*doc, "HEADER"), "VERSION", 2);
        ac::core::ini_set_flag(ac::core::ini_section_mut(*doc, "BENCHMARK"), "ACTIVE", true);
        if (auto w = ac::core::write_ini(*doc, race); !w) return std::unexpected(core_text(w.error()));
    }

    const fs::path video = job.docs / "cfg" / "video.ini";
    // Taken after the preset is applied, so restoring it undoes the VSYNC and FPS_CAP_MS edits
    // below but keeps what the preset wrote to video.ini.
    auto snap = take_file_snapshot(video);
    if (!snap) return std::unexpected(snap.error());
    {
        auto doc = ac::core::read_ini(video);
        if (!doc) {
            restore_file_snapshot(*snap);
            return std::unexpected(core_text(doc.error()));
        }
        auto& v = ac::core::ini_section_mut(*doc, "VIDEO");
        // Vertical sync or a frame cap would hold the frame rate down and hide what the preset can
        // reach.
        ac::core::ini_set_int(v, "VSYNC", 0);
        ac::core::ini_set_int(v, "FPS_CAP_MS", 0);
        if (auto w = ac::core::write_ini(*doc, video); !w) {
            restore_file_snapshot(*snap);
            return std::unexpected(core_text(w.error()));
        }
    }

    // For failures after video.ini was changed and before the game runs; from the spawn on, the
    // meter and the priority need undoing too.
    auto fail_restoring = [&](std::string text) -> std::expected<RunFigures, std::string> {
        restore_file_snapshot(*snap);
        return std::unexpected(std::move(text));
    };
    if (sv.ensure_steam_running)
        if (auto r = sv.ensure_steam_running(); !r) return fail_restoring(r.error());
    if (sv.ensure_steam_appid_file)
        if (auto r = sv.ensure_steam_appid_file(job.game_root); !r) return fail_restoring(r.error());

    // Must be read before the spawn, or a result of this run could be taken for an old one and
    // ignored.
    const ResultTimes results_before = result_times(job.docs / "benchmarks");
    // The earlier priority is kept so that each exit below can put it back.
    const int priority_before = job.perf.idle_launcher ? vyre::platform::set_own_priority_idle() : 0;
    RunMeter meter = sv.start_meter ? sv.start_meter() : RunMeter{};
    if (!sv.spawn_game) {
        // No run to measure, so the meter is dropped without waiting for its figures.
        if (meter.drop) meter.drop();
        vyre::platform::restore_own_priority(priority_before);
        return fail_restoring(std::string(kNotAvailable));
    }
    auto game = sv.spawn_game(job.game_root);
    if (!game) {
        if (meter.drop) meter.drop();
        vyre::platform::restore_own_priority(priority_before);
        return fail_restoring(game.error());
    }
    if (job.perf.high_priority_game) game->set_high_priority();

    // Two clocks: t0 measures the time-out, while w0 is on the file clock because it is compared
    // with file times.
    const ns t0 = sv.now();
    // File times come from a coarse clock that may lag the precise one by a tick: a result written
    // right after the start must still count as this run's.
    const auto w0 = fs::file_time_type::clock::now() - std::chrono::milliseconds(100);
    auto result = wait_for_result(*game, job.docs / "benchmarks", t0, w0, results_before);

    RunFigures figures;
    if (meter.stop) figures.meter = meter.stop();
    if (result) {
        auto text = vyre::platform::read_file(*result);
        // A result that does not read or is not UTF-8 is passed over, leaving the meter's figures
        // alone to judge the run.
        if (text && ac::core::is_valid_utf8(*text)) figures.file = tel::parse_benchmark_log(*text);
    }
    // Read again instead of reusing the earlier document, so changes made to race.ini during the
    // run are kept; just the benchmark flag is cleared.
    if (auto doc = ac::core::read_ini(race)) {
        ac::core::ini_set_flag(ac::core::ini_section_mut(*doc, "BENCHMARK"), "ACTIVE", false);
        (void)ac::core::write_ini(*doc, race);
    }
    game->release();
    vyre::platform::restore_own_priority(priority_before);
    // Put back after the game has ended, so the game cannot write over the restored bytes.
    restore_file_snapshot(*snap);
    return figures;
}

} // namespace

void finish_tune(const AutotuneJob& job, tel::TuneReport report, std::optional<std::string> error) {
    Context& ctx = *job.ctx;
    auto& tune = ctx.state.feature<TuneState>();
    // On this branch tune.backup is left alone, so the undo values of an earlier successful tune
    // stay available.
    if (error || !report.chosen) {
        (void)ac::core::apply_setting_values(job.paths, job.saved);
        report.cancelled = true;
        report.chosen.reset();
    } else {
        (void)ac::core::apply_graphics_preset(job.paths, profile_of(*report.chosen));
        tune.backup.set(job.saved);
    }
    if (auto dir = app_data_dir()) {
        // The entry copies the report, which is moved into the outcome further down.
        const tel::TuneEntry entry{report, static_cast<std::int64_t>(unix_seconds_now())};
        tel::update_fps_log(*dir, [&](tel::FpsLog& log) { log.last_tune = entry; });
    }
    // Stored before the session ends, so a front end that reacts to the end can already take it.
    tune.outcome.set(std::make_shared<const AutotuneOutcome>(AutotuneOutcome{std::move(report), std::move(error)}));
    if (const auto& end = tune_services().on_game_session_ended) end(ctx);
    else release(ctx.state.session_running);
}

void run_autotune_job(AutotuneJob job) {
    tel::TuneReport report;
    report.target = job.target;
    std::optional<std::string> error;
    try {
        // Say the target is 60 and run_passed refuses Quality at 40 but accepts Balanced at 70:
        // the report holds two runs, chosen is Balanced, and Competitive is not played.
        for (std::size_t i = 0; i < std::size(kOrder); ++i) {
            const auto preset = kOrder[i];
            auto run = benchmark_run(job, preset);
            if (!run) {
                error = run.error();
                break;
            }
            auto fps = tel::combine_run_figures(run->meter, run->file);
            // Neither source gave figures, for example because the player closed the game early.
            // The tune stops without an error text, and with no chosen preset finish_tune writes
            // the saved values back.
            if (!fps) {
                report.cancelled = true;
                break;
            }
            const bool passed = tel::run_passed(fps->avg, job.target);
            report.runs.push_back(tel::TuneRun{preset, *fps, passed});
            if (passed) {
                report.chosen = preset;
                report.reached = true;
                break;
            }
            // The last preset is chosen even though it missed the target; reached = false tells
            // the front end so.
            if (preset == tel::GraphicsPreset::Competitive) {
                report.chosen = preset;
                report.reached = false;
            }
        }
    } catch (const std::exception& e) {
        error = std::string("the tune failed: ") + e.what();
    } catch (...) {
        error = "the tune failed";
    }
    // Whatever happened above, the tune ends here: values written back or kept, outcome stored,
    // session ended.
    try {
        finish_tune(job, std::move(report), std::move(error));
    } catch (...) {
        // The session flag is freed even when finish_tune throws, since otherwise no new session
        // could start.
        release(job.ctx->state.session_running);
    }
}

} // namespace app::telemetry
