/*
 * Gets the machine ready for a launch and starts the game. The steps are separate functions for a
 * caller to chain: check the prerequisites, bring Steam up and wait for a login, put the app id
 * file in the game folder, then build the command and spawn it. What they learn about the machine
 * comes through a SystemProbe; the overloads without one use default_system_probe(). Failures
 * travel as LaunchError values, which fmt_launch_error turns into the text for the user.
 */
#include "app/launch/steam_launch.hpp"

#include <algorithm>
#include <fstream>
#include <thread>

#include "ac/core/json.hpp"
#include "launch_internal.hpp"
#include "vyre/platform/fs.hpp"
#include "vyre/platform/text.hpp"

namespace app::launch {
namespace fs = std::filesystem;

std::string fmt_launch_error(const LaunchError& e) {
    switch (e.kind) {
    case LaunchError::Kind::Core: return e.core.text();
    case LaunchError::Kind::Spawn: return "could not start the game: " + e.detail;
    // The 60 s is fixed text and is not worked out from the attempts and interval in SteamWait.
    case LaunchError::Kind::SteamNotReady: return "Steam is not running or no user logged in within 60 s";
    case LaunchError::Kind::Preflight: return "pre-launch check failed: " + e.detail;
    }
    // Reached by a kind without a case above. Leaving out `default` lets a compiler warn when a
    // new kind is not handled.
    return e.detail;
}

bool start_steam_client(const fs::path& steam_dir) {
    vyre::platform::SpawnOptions o;
    o.args = {"-silent"};
#ifdef _WIN32
    o.exe = steam_dir / "steam.exe";
#else
    std::error_code ec;
    // Without a steam.sh in the folder, the bare name `steam` is handed to spawn_process. The
    // error_code overload makes an unreadable folder count as "not there" instead of throwing.
    o.exe = fs::is_regular_file(steam_dir / "steam.sh", ec) ? steam_dir / "steam.sh" : fs::path("steam");
#endif
    auto child = vyre::platform::spawn_process(o);
    if (!child) return false;
    // Success means that the client was started, not that it is ready. The child is given up here,
    // and readiness is found by the polling in ensure_steam_running.
    child->release();
    return true;
}

// Starts Steam if it is not running, then polls until it runs with a user logged in. With 3
// attempts and an interval of 500 ms it asks at about 0, 500 and 1000 ms and gives up at 1500 ms.
// With 0 attempts it fails even when Steam is ready.
std::expected<void, LaunchError> ensure_steam_running(const SystemProbe& probe, const SteamWait& wait) {
    if (!probe.steam_running()) {
        auto dir = probe.steam_path();
        if (!dir) return std::unexpected(LaunchError::steam_not_ready());
        // `wait.start` and `wait.sleep` replace the real start and the real delay when set, so the
        // loop can be run without a client or a clock.
        bool started = wait.start ? wait.start(*dir) : start_steam_client(*dir);
        if (!started) return std::unexpected(LaunchError::steam_not_ready());
    }
    for (int i = 0; i < wait.attempts; ++i) {
        // Both answers are needed, as a client that has just started may not have a user yet. The
        // login is not asked for while Steam is down.
        if (probe.steam_running() && probe.steam_logged_in()) return {};
        if (wait.sleep) wait.sleep(wait.interval);
        else std::this_thread::sleep_for(wait.interval);
    }
    return std::unexpected(LaunchError::steam_not_ready());
}

std::expected<void, LaunchError> ensure_steam_running() { return ensure_steam_running(default_system_probe()); }

// Leaves a file alone that already holds the id, blanks around it allowed, so a game folder that
// cannot be written still passes when its file is right. A missing, unreadable or different file
// is replaced.
std::expected<void, LaunchError> ensure_steam_appid_file(const fs::path& game_root) {
    const fs::path file = game_root / "steam_appid.txt";
    if (auto text = vyre::platform::read_file(file); text && ac::core::is_valid_utf8(*text)) {
        std::string_view t = *text;
        const char* ws = " \t\r\n\v\f";
        auto b = t.find_first_not_of(ws);
        // For " 244210\n" the first non-blank is at 1 and the last at 6, so 6 characters are
        // compared. The npos test has to come first: substr throws on that position for a file
        // that is empty or all blanks.
        if (b != std::string_view::npos && t.substr(b, t.find_last_not_of(ws) - b + 1) == "244210") return {};
    }
    if (auto w = vyre::platform::write_file_atomic(file, "244210"); !w)
        return std::unexpected(LaunchError::from_core(ac::core::CoreError::io(file, w.error())));
    return {};
}

#ifndef _WIN32
namespace {

// What kind of program a file is, from its first bytes.
enum class ExeKind { Native, Windows, Unknown };

ExeKind exe_kind(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    char head[4] = {};
    in.read(head, 4);
    // gcount guards against short files: one that is missing or empty has a count of 0 and ends as
    // Unknown.
    if (in.gcount() >= 2 && head[0] == 'M' && head[1] == 'Z') return ExeKind::Windows;
    // A script with a `#!` line counts as native, since the system starts it through its
    // interpreter.
    if (in.gcount() >= 2 && head[0] == '#' && head[1] == '!') return ExeKind::Native;
    if (in.gcount() == 4 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') return ExeKind::Native;
    return ExeKind::Unknown;
}

// Proton's folders in the Steam libraries ("Proton 8.0", "Proton - Experimental", ...).
std::optional<fs::path> newest_proton(const std::vector<fs::path>& libraries) {
    std::vector<fs::path> found;
    for (const auto& lib : libraries) {
        fs::path common = find_path_ci(lib, "steamapps/common");
        std::error_code ec;
        // With the error_code forms, a library without this folder ends the loop quietly and the
        // next library is tried.
        for (fs::directory_iterator it(common, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = vyre::platform::path_utf8(it->path().filename());
            if (name.rfind("Proton", 0) != 0) continue;
            std::error_code ec2;
            // The name alone is not enough: a folder without the `proton` file inside is not a
            // candidate.
            if (fs::is_regular_file(it->path() / "proton", ec2)) found.push_back(it->path() / "proton");
        }
    }
    if (found.empty()) return std::nullopt;
    // Numbered versions compare by their numbers; "Experimental" is the newest of all.
    auto rank = [](const fs::path& p) {
        const std::string n = vyre::platform::path_utf8(p.parent_path().filename());
        if (n.find("Experimental") != std::string::npos) return std::pair<double, std::string>(1e9, n);
        auto d = n.find_first_of("0123456789");
        // atof reads from the first digit, so "Proton 10.0" gives 10 and beats "Proton 8.0" with
        // 8, where comparing the names as text would put 8.0 first. A name without digits ranks as
        // 0, and equal numbers fall back to the name.
        return std::pair<double, std::string>(d == std::string::npos ? 0.0 : std::atof(n.c_str() + d), n);
    };
    return *std::max_element(found.begin(), found.end(), [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
}

// The library that holds the game folder, else the first one with the game's compatibility data.
std::optional<fs::path> game_library(const fs::path& game_root, const std::vector<fs::path>& libraries) {
    std::error_code ec;
    // Both sides are made canonical, so a library reached through a symbolic link still matches
    // the game's parent folder.
    const fs::path game = fs::weakly_canonical(game_root, ec);
    for (const auto& lib : libraries) {
        const fs::path common = fs::weakly_canonical(find_path_ci(lib, "steamapps/common"), ec);
        if (game.parent_path() == common) return lib;
    }
    for (const auto& lib : libraries)
        if (fs::is_directory(find_path_ci(lib, "steamapps/compatdata/244210"), ec)) return lib;
    return std::nullopt;
}

} // namespace
#endif

// On Windows the game's executable starts directly; elsewhere a Windows executable starts
// through the Proton of its Steam library.
std::expected<GameCommand, std::string> game_command(const fs::path& game_root,
                                                     [[maybe_unused]] const SystemProbe& probe) {
    GameCommand cmd;
    const fs::path exe = detail::game_exe(game_root);
    cmd.spawn.cwd = game_root;
#ifndef _WIN32
    if (exe_kind(exe) == ExeKind::Windows) {
        const auto libraries = probe.steam_libraries();
        auto proton = newest_proton(libraries);
        auto lib = game_library(game_root, libraries);
        auto steam = probe.steam_path();
        // The three are needed together: Proton is the program to run, and the library and the
        // Steam folder fill the environment it reads.
        if (!proton || !lib || !steam) return std::unexpected(std::string("Proton was not found in the Steam libraries"));
        cmd.spawn.exe = *proton;
        cmd.spawn.args = {"run", vyre::platform::path_utf8(exe)};
        cmd.spawn.env = {{"STEAM_COMPAT_DATA_PATH", vyre::platform::path_utf8(find_path_ci(*lib, "steamapps/compatdata") / "244210")},
                         {"STEAM_COMPAT_CLIENT_INSTALL_PATH", vyre::platform::path_utf8(*steam)},
                         {"SteamAppId", "244210"},
                         {"SteamGameId", "244210"}};
        cmd.through_proton = true;
        return cmd;
    }
#endif
    // Elsewhere than on Windows, files of unknown kind come this way too, so a missing executable
    // shows up as a spawn error and not as an error here.
    cmd.spawn.exe = exe;
    return cmd;
}

std::expected<vyre::platform::ChildProcess, LaunchError> spawn_game_process(const fs::path& game_root,
                                                                             const SystemProbe& probe) {
    auto cmd = game_command(game_root, probe);
    if (!cmd) return std::unexpected(LaunchError::spawn(cmd.error()));
    auto child = vyre::platform::spawn_process(cmd->spawn);
    if (!child) return std::unexpected(LaunchError::spawn(child.error()));
    // The move has to be spelled out: `*child` is an lvalue inside the expected, and a plain
    // return would try to copy the process handle.
    return std::move(*child);
}

std::expected<vyre::platform::ChildProcess, LaunchError> spawn_game_process(const fs::path& game_root) {
    return spawn_game_process(game_root, default_system_probe());
}

int set_own_priority_idle() { return vyre::platform::set_own_priority_idle(); }

std::expected<void, LaunchError> check_launch_prerequisites(const std::optional<fs::path>& game_root,
                                                            const SystemProbe& probe) {
    // `can_start` alone decides. The error checks are joined just for the message, as in "A: x; B:
    // y", and lower levels are left out of it.
    auto report = run_system_checks(game_root, probe);
    if (report.can_start) return {};
    std::string joined;
    for (const auto& c : report.checks) {
        if (c.level != CheckLevel::Error) continue;
        if (!joined.empty()) joined += "; ";
        joined += c.label + ": " + c.message;
    }
    return std::unexpected(LaunchError::preflight(std::move(joined)));
}

std::expected<void, LaunchError> check_launch_prerequisites(const std::optional<fs::path>& game_root) {
    return check_launch_prerequisites(game_root, default_system_probe());
}

} // namespace app::launch
