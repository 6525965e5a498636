#pragma once
// A drive: the start (checks, the single drive slot, making way for the game), the session thread
// (configuration, Steam, the game and its restarts, the result) and the end (outcome stored, slot
// released, window back).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <ac/telemetry/fps_meter.hpp>
#include <ac/telemetry/recorder.hpp>

#include "app/command.hpp"
#include "app/launch/drift_session.hpp"
#include "app/launch/preflight.hpp"
#include "app/launch/race_result.hpp"
#include "app/launch/steam_launch.hpp"
#include "app/settings.hpp"

namespace app::launch {

struct StartContext {
    std::filesystem::path game_root;
    std::filesystem::path docs;
    PerfOptions perf;
};

// Everything the session thread receives.
struct SessionLaunch {
    Context* ctx = nullptr;
    DriftSession session;
    std::filesystem::path game_root;
    std::filesystem::path docs;
    PerfOptions perf;
    std::optional<EditPaths> edit;
    std::optional<std::filesystem::path> app_data;
    std::optional<RemoteJoin> join;
    // Stops the in-game music bridge and clears bridge.json; empty when no bridge runs.
    std::function<void()> stop_music_bridge;
};

// What a game run gave.
struct GameRun {
    std::optional<ac::telemetry::FpsStats> fps;
    std::optional<Raw> result;
    std::optional<ac::telemetry::Recording> recording;
};

// The FPS meter and the telemetry sampler of one drive.
struct DriveMeters {
    std::function<std::optional<ac::telemetry::FpsStats>()> stop_fps;        // joins; the figures
    std::function<std::optional<ac::telemetry::Recording>()> stop_telemetry; // joins; the recording
    std::function<void()> abandon; // raises the stop flags without waiting, results dropped
};

// The services of other parts of the program that a drive calls, in the order the drive calls
// them. An empty function is a service that is not there (yet): its step is skipped.
struct DriveServices {
    SystemProbe probe = default_system_probe();
    SteamWait steam_wait;
    // The presence shows the drive, or the menus again.
    std::function<void(AppState&)> update_presence;
    // Starts the in-game music bridge (or writes bridge.json without one); the stop function, or
    // empty when no bridge runs.
    std::function<std::function<void()>(Context&, const std::filesystem::path& game_root)> start_music_bridge;
    // The keyboard-assist app, and its key bindings when the edit paths are known.
    std::function<void(AppState&, const std::filesystem::path& game_root, const std::optional<EditPaths>& edit)>
        install_assist_app;
    // Starts the car's (else the track's) playlist on a thread of its own.
    std::function<void(Context&, const DriftSession&)> start_playlist;
    // Applies the car's own profile (called only with edit paths and the data folder known); the
    // function that puts the player's values back, or empty.
    std::function<std::function<void()>(const SessionLaunch&)> apply_car_profile;
    // Starts the FPS meter and the telemetry sampler as the options ask.
    std::function<DriveMeters(const PerfOptions&)> start_meters;
    // After a game run: the FPS log, the recording and the history line; fills the outcome's
    // session_at and summary when the line was written.
    std::function<void(const SessionLaunch&, const GameRun&, std::uint64_t at, std::uint64_t duration_secs,
                       SessionOutcome&)>
        record_drive;
    // Starts the session thread; throws std::system_error when it cannot.
    std::function<void(std::function<void()>)> start_thread;
};

// The services of this process (tests replace members).
DriveServices& drive_services();

// Checks that a drive may start and claims the drive slot; on failure the slot is free again
// (unless another drive holds it).
std::expected<StartContext, std::string> check_session_start(AppState& state);

// Stops the controller monitor and closes the main window for the drive.
void hide_ui_for_session(Context& ctx);

// The start shared by `start` and the online join.
std::expected<void, std::string> prepare_and_start_session(Context& ctx, DriftSession session,
                                                           std::optional<RemoteJoin> join);

// The session thread's work: never fails outward; every path stores an outcome and ends the drive.
void run_game_session(SessionLaunch launch);

std::expected<GameRun, LaunchError> launch_and_watch_game(const std::filesystem::path& game_root,
                                                          const std::filesystem::path& docs, const PerfOptions& perf);

// The end of a drive or a benchmark: slot free, presence to the menus, main window re-created.
void on_game_session_ended(Context& ctx);

Answer handle_start(Call& call);
std::string check_drift_session(const Json& v);

} // namespace app::launch
