#pragma once
// Steam and the game process: Steam started silently and awaited, steam_appid.txt, the game
// executable started, the program's own priority, and the last system check before a launch.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "ac/core/error.hpp"
#include "app/launch/preflight.hpp"
#include "vyre/platform/spawn.hpp"

namespace app::launch {

struct LaunchError {
    enum class Kind { Core, Spawn, SteamNotReady, Preflight };
    Kind kind = Kind::SteamNotReady;
    ac::core::CoreError core; // Core
    std::string detail;       // Spawn: the system's error; Preflight: the failed items

    static LaunchError from_core(ac::core::CoreError e) { return {Kind::Core, std::move(e), {}}; }
    static LaunchError spawn(std::string e) { return {Kind::Spawn, {}, std::move(e)}; }
    static LaunchError steam_not_ready() { return {Kind::SteamNotReady, {}, {}}; }
    static LaunchError preflight(std::string e) { return {Kind::Preflight, {}, std::move(e)}; }
};

std::string fmt_launch_error(const LaunchError& e);

// How long and how to wait for Steam; tests shorten the sleeps and count the attempts.
struct SteamWait {
    int attempts = 240;
    std::chrono::milliseconds interval{250};
    std::function<void(std::chrono::milliseconds)> sleep;       // default: sleep the thread
    std::function<bool(const std::filesystem::path&)> start;     // default: start_steam_client
};

// Starts the Steam client of this folder silently and lets it go; false when it cannot start.
// Linux: <Steam>/steam.sh -silent when that exists, else steam -silent from the search path.
bool start_steam_client(const std::filesystem::path& steam_dir);

// Succeeds once a Steam process runs with a user logged in; starts Steam when none runs.
std::expected<void, LaunchError> ensure_steam_running(const SystemProbe& probe, const SteamWait& wait = {});
std::expected<void, LaunchError> ensure_steam_running();

// Makes steam_appid.txt in the game folder hold 244210.
std::expected<void, LaunchError> ensure_steam_appid_file(const std::filesystem::path& game_root);

// How the game is started: its executable directly, or a Windows executable through Proton.
struct GameCommand {
    vyre::platform::SpawnOptions spawn;
    bool through_proton = false;
};

// The command for the game folder: native executables (ELF, scripts) start directly with the game
// folder as working folder; a Windows image starts through the newest Proton found in the Steam
// libraries, with the game's compatibility data folder; an error when no Proton can be found.
std::expected<GameCommand, std::string> game_command(const std::filesystem::path& game_root, const SystemProbe& probe);

std::expected<vyre::platform::ChildProcess, LaunchError> spawn_game_process(const std::filesystem::path& game_root,
                                                                             const SystemProbe& probe);
std::expected<vyre::platform::ChildProcess, LaunchError> spawn_game_process(const std::filesystem::path& game_root);

// Lowers the program to idle priority; the class it had (0 when unknown), for restoring later.
int set_own_priority_idle();

std::expected<void, LaunchError> check_launch_prerequisites(const std::optional<std::filesystem::path>& game_root,
                                                            const SystemProbe& probe);
std::expected<void, LaunchError> check_launch_prerequisites(const std::optional<std::filesystem::path>& game_root);

} // namespace app::launch
