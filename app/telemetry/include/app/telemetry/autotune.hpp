#pragma once
// The graphics auto-tune: the game's benchmark replay run with each graphics preset, from the
// richest down, until one holds the player's FPS target; and the performance commands around it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <ac/core/ini.hpp>
#include <ac/core/settings/apply.hpp>
#include <ac/telemetry/benchmark.hpp>
#include <ac/telemetry/fps_log.hpp>
#include <vyre/platform/spawn.hpp>

#include "app/command.hpp"

namespace app::telemetry {

namespace fs = std::filesystem;

// A finished tune as the front end takes it once.
struct AutotuneOutcome {
    ac::telemetry::TuneReport report;
    std::optional<std::string> error;
};

// The tune's record in the shared state.
struct TuneState {
    Locked<std::shared_ptr<const AutotuneOutcome>> outcome;  // until take_autotune takes it
    Locked<std::optional<ac::core::SettingPairs>> backup;    // the values before the last chosen tune
};

// What the drive's launcher gives the tune (a benchmark run takes the drive's single session and
// starts the game the same way); set at start-up.
struct SessionStart {
    fs::path game_root;
    fs::path docs;
    PerfOptions perf;
};

// The FPS meter of one run: stop gives its figures, drop lets it go without waiting.
struct RunMeter {
    std::function<std::optional<ac::telemetry::FpsStats>()> stop;
    std::function<void()> drop;
};

struct TuneServices {
    std::function<std::expected<SessionStart, std::string>(AppState&)> check_session_start;
    std::function<void(Context&)> hide_ui_for_session;
    std::function<void(Context&)> on_game_session_ended;
    std::function<std::expected<void, std::string>(const fs::path& game_root)> check_launch_prerequisites;
    std::function<void(ac::core::IniDocument&)> reset_race_ini_flags;
    std::function<std::expected<void, std::string>()> ensure_steam_running;
    std::function<std::expected<void, std::string>(const fs::path& game_root)> ensure_steam_appid_file;
    std::function<std::expected<vyre::platform::ChildProcess, std::string>(const fs::path& game_root)> spawn_game;

    // Time, threads and the meter (tests replace them).
    std::function<void(std::function<void()>)> start_thread;           // default: a detached thread
    std::function<RunMeter()> start_meter;                             // default: the FPS meter
    std::function<std::chrono::nanoseconds()> now;                     // default: the steady clock
    std::function<void(std::chrono::nanoseconds)> sleep;               // default: a real sleep
    std::chrono::nanoseconds poll = std::chrono::milliseconds(500);
    std::chrono::nanoseconds settle = std::chrono::milliseconds(1500); // after a result file is seen
    std::chrono::nanoseconds give_up = std::chrono::seconds(180);
};

TuneServices& tune_services();

struct AutotuneJob {
    EditPaths paths;
    fs::path game_root;
    fs::path docs;
    ac::core::SettingPairs saved;
    PerfOptions perf;
    std::uint32_t target = 0;
    Context* ctx = nullptr;
};

// The body of the tune's thread: never fails outward; always ends by storing an outcome and
// ending the session.
void run_autotune_job(AutotuneJob job);

// The end of every tune: on an error or without a chosen preset the saved values are written back
// (the report says cancelled), else the chosen preset is applied once more and the saved values
// kept for an undo; then the FPS log, the outcome, and the end of the session.
void finish_tune(const AutotuneJob& job, ac::telemetry::TuneReport report, std::optional<std::string> error);

// <game>/content/benchmark/benchmark.acr exists and is a file.
bool benchmark_replay_path(const fs::path& game_root);

// A file's bytes before a run changes it, or none when it did not exist. A file that exists but
// cannot be read gives an error (the run then changes nothing), so a restore never deletes a
// file that was there.
struct FileSnapshot {
    fs::path path;
    std::optional<std::string> content;
};
std::expected<FileSnapshot, std::string> take_file_snapshot(const fs::path& path);
// Writes the bytes back, or deletes the file when it did not exist; failures are ignored.
void restore_file_snapshot(const FileSnapshot& snap);

Answer handle_fps_info(Call& call);
Answer handle_autotune_start(Call& call);
Answer handle_take_autotune(Call& call);
Answer handle_autotune_revert(Call& call);

} // namespace app::telemetry
