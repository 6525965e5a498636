#include <gtest/gtest.h>

#include <thread>

#include "app/launch/steam_launch.hpp"
#include "vyre/platform/text.hpp"
#include "vyre/testing/temp_home.hpp"

using namespace app::launch;
namespace fs = std::filesystem;
using vyre::testing::make_temp_dir;
using vyre::testing::read_text;
using vyre::testing::write_text;

namespace {

// The Steam folder doubles as the only library, so a test that wants Proton found has to place it
// below that same folder. With no folder the library list is empty too. The default system folder
// is meant not to exist; a test that needs system DLLs replaces `system_dir` afterwards.
SystemProbe steam_probe(std::optional<fs::path> steam, std::function<bool()> running, std::function<bool()> logged_in) {
    SystemProbe p;
    p.steam_path = [steam] { return steam; };
    p.steam_libraries = [steam] { return steam ? std::vector<fs::path>{*steam} : std::vector<fs::path>{}; };
    p.steam_running = std::move(running);
    p.steam_logged_in = std::move(logged_in);
    p.documents_dir = []() -> std::expected<fs::path, std::string> { return fs::path("/docs"); };
    p.system_dir = [] { return fs::path("/nonexistent"); };
    return p;
}

// The file is started directly as a program, so besides the `#!` line it needs the owner's execute
// permission.
void make_script(const fs::path& p, const std::string& body) {
    write_text(p, "#!/bin/sh\n" + body + "\n");
    fs::permissions(p, fs::perms::owner_all);
}

} // namespace

// The first three kinds put their own words in front of the detail, while a core error keeps its
// text unchanged.
TEST(SteamLaunch, ErrorTexts) {
    EXPECT_EQ(fmt_launch_error(LaunchError::steam_not_ready()), "Steam is not running or no user logged in within 60 s");
    EXPECT_EQ(fmt_launch_error(LaunchError::spawn("No such file or directory (os error 2)")),
              "could not start the game: No such file or directory (os error 2)");
    EXPECT_EQ(fmt_launch_error(LaunchError::preflight("Assetto Corsa: x")), "pre-launch check failed: Assetto Corsa: x");
    EXPECT_EQ(fmt_launch_error(LaunchError::from_core(ac::core::CoreError::io("/g/steam_appid.txt", "Is a directory (os error 21)"))),
              "I/O error at /g/steam_appid.txt: Is a directory (os error 21)");
}

TEST(SteamLaunch, WaitingForSteam) {
    struct Case {
        const char* name;
        bool installed;
        bool running_at_first;
        int logged_in_after; // polls until logged in; -1 never
        bool start_works;
        bool ok;
        int starts, sleeps;
    };
    // The 240 sleeps of 250 ms make up the 60 s named in the error text. A failed start must end
    // the wait without a single sleep.
    const Case cases[] = {
        {"not installed, not running: at once", false, false, 0, true, false, 0, 0},
        {"running and logged in: first attempt", true, true, 0, true, true, 0, 0},
        {"running, nobody logs in: all attempts", true, true, -1, true, false, 0, 240},
        {"not running: started, logs in on the third poll", true, false, 2, true, true, 1, 2},
        {"not running and cannot start: at once", true, false, 0, false, false, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int starts = 0, sleeps = 0, polls = 0;
        bool running = c.running_at_first;
        // With `logged_in_after` 2, polls 0 and 1 answer no and poll 2 answers yes, which gives
        // two sleeps. For -1 the first condition already fails, so the answer stays no. The
        // lambdas hold references to this round's locals, so the probe must not outlive the round.
        auto probe = steam_probe(c.installed ? std::optional<fs::path>("/steam") : std::nullopt,
                                 [&] { return running; },
                                 [&] { return c.logged_in_after >= 0 && polls++ >= c.logged_in_after; });
        SteamWait wait;
        // Counts instead of sleeping, so the row that uses up all attempts finishes at once.
        wait.sleep = [&](std::chrono::milliseconds ms) {
            EXPECT_EQ(ms.count(), 250);
            ++sleeps;
        };
        wait.start = [&](const fs::path& dir) {
            EXPECT_EQ(dir, "/steam");
            ++starts;
            // A successful start has to change what `steam_running` answers from then on, as the
            // real client would.
            running = c.start_works;
            return c.start_works;
        };
        auto r = ensure_steam_running(probe, wait);
        EXPECT_EQ(r.has_value(), c.ok);
        // `error()` may be read only when there is no value, hence the guard after a non-fatal
        // check.
        if (!r) {
            EXPECT_EQ(r.error().kind, LaunchError::Kind::SteamNotReady);
        }
        EXPECT_EQ(starts, c.starts);
        EXPECT_EQ(sleeps, c.sleeps);
    }
}

TEST(SteamLaunch, StartingSteamRunsItsScriptSilently) {
    auto steam = make_temp_dir("steam");
#ifdef _WIN32
    // Windows starts steam.exe: the game's Windows stand-in notes its arguments in its working folder.
    fs::copy_file(fs::path(VYRE_FAKE_ACS), steam / "steam.exe");
    const fs::path noted = steam / "fake_args";
#else
    // The single quotes keep the path one word for the shell; the script writes down all its
    // arguments, so an extra one would show.
    make_script(steam / "steam.sh", "echo \"$@\" > '" + (steam / "args").string() + "'");
    const fs::path noted = steam / "args";
#endif
    ASSERT_TRUE(start_steam_client(steam));
    // The client runs on its own after the call returns, so its file is polled for, up to 200
    // times 10 ms, about 2 s.
    for (int i = 0; i < 200 && !fs::exists(noted); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The shell creates the output file before `echo` fills it, so the file's existence alone does
    // not mean its text is there.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(read_text(noted), "-silent\n");
}

TEST(SteamLaunch, AppIdFile) {
    struct Case {
        const char* name;
        std::optional<std::string> before;
        std::string after;
        bool rewritten;
    };
    const Case cases[] = {
        {"missing", std::nullopt, "244210", true},
        {"with a line end stays", "244210\r\n", "244210\r\n", false},
        {"other id replaced", "480", "244210", true},
        {"not UTF-8 replaced", "\xff\xfe", "244210", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto game = make_temp_dir("game");
        if (c.before) write_text(game / "steam_appid.txt", *c.before);
        // The time is taken before the call; an unchanged time afterwards shows that the file was
        // left alone, which equal content could not prove.
        auto t0 = c.before ? fs::last_write_time(game / "steam_appid.txt") : fs::file_time_type{};
        ASSERT_TRUE(ensure_steam_appid_file(game).has_value());
        EXPECT_EQ(read_text(game / "steam_appid.txt"), c.after);
        if (!c.rewritten) {
            EXPECT_EQ(fs::last_write_time(game / "steam_appid.txt"), t0);
        }
    }
    auto game = make_temp_dir("game");
    // A folder in the file's place makes the write fail, and the entry inside it also keeps it
    // from being removed like an empty folder.
    fs::create_directories(game / "steam_appid.txt" / "x");
    auto r = ensure_steam_appid_file(game);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, LaunchError::Kind::Core);
    // Only the start is compared, because the rest is the system's own wording.
    EXPECT_TRUE(fmt_launch_error(r.error()).starts_with("I/O error at " + (game / "steam_appid.txt").string() + ": "))
        << fmt_launch_error(r.error());
}

TEST(SteamLaunch, StartingTheGame) {
    auto probe = steam_probe(std::nullopt, [] { return false; }, [] { return false; });
    auto game = make_temp_dir("game dir");
    // Neither executable.
    auto none = spawn_game_process(game, probe);
    ASSERT_FALSE(none.has_value());
    EXPECT_TRUE(fmt_launch_error(none.error()).starts_with("could not start the game: ")) << fmt_launch_error(none.error());
    // Both: acs_pro.exe runs, in the game folder.
#ifdef _WIN32
    // The game's Windows stand-in counts its runs in its working folder; acs.exe is no program.
    write_text(game / "acs.exe", "not a program");
    fs::copy_file(fs::path(VYRE_FAKE_ACS), game / "acs_pro.exe");
    write_text(game / "fake_docs.txt", vyre::platform::path_utf8(game / "docs"));
    auto child = spawn_game_process(game, probe);
    ASSERT_TRUE(child.has_value()) << fmt_launch_error(child.error());
    // A failed wait becomes -1, so it cannot pass for exit code 0.
    EXPECT_EQ(child->wait().value_or(-1), 0);
    EXPECT_EQ(read_text(game / "fake_runs"), "1\n");
#else
    // Both scripts write to the same relative name: the content tells which one ran, and finding
    // it in `game` proves the working folder.
    make_script(game / "acs.exe", "echo acs > ran");
    make_script(game / "acs_pro.exe", "echo pro > ran");
    auto child = spawn_game_process(game, probe);
    ASSERT_TRUE(child.has_value()) << fmt_launch_error(child.error());
    EXPECT_EQ(child->wait().value_or(-1), 0);
    EXPECT_EQ(read_text(game / "ran"), "pro\n");
#endif
}

TEST(SteamLaunch, WindowsGameGoesThroughProton) {
#ifdef _WIN32
    GTEST_SKIP() << "Proton is for other systems: on Windows the game's executable starts directly";
#endif
    auto root = make_temp_dir("steam");
    const fs::path steam = root / "Steam";
    const fs::path game = steam / "steamapps/common/assettocorsa";
    // The explicit length keeps the final zero byte, which a plain C string would lose.
    write_text(game / "acs.exe", std::string("MZ\x90\0", 4));
    auto probe = steam_probe(steam, [] { return true; }, [] { return true; });
    auto missing = game_command(game, probe);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(fmt_launch_error(LaunchError::spawn(missing.error())),
              "could not start the game: Proton was not found in the Steam libraries");

    // Versions must compare as numbers: as text, "9.0" would sort after "10.0" and the wrong
    // Proton would be picked.
    make_script(steam / "steamapps/common/Proton 7.0/proton", "exit 0");
    make_script(steam / "steamapps/common/Proton 9.0/proton", "exit 0");
    make_script(steam / "steamapps/common/Proton 10.0/proton", "exit 0");
    auto cmd = game_command(game, probe);
    ASSERT_TRUE(cmd.has_value()) << cmd.error();
    EXPECT_TRUE(cmd->through_proton);
    EXPECT_EQ(cmd->spawn.exe, steam / "steamapps/common/Proton 10.0/proton");
    EXPECT_EQ(cmd->spawn.args, (std::vector<std::string>{"run", (game / "acs.exe").string()}));
    EXPECT_EQ(cmd->spawn.cwd, game);
    const std::vector<std::pair<std::string, std::string>> env = {
        {"STEAM_COMPAT_DATA_PATH", (steam / "steamapps/compatdata/244210").string()},
        {"STEAM_COMPAT_CLIENT_INSTALL_PATH", steam.string()},
        {"SteamAppId", "244210"},
        {"SteamGameId", "244210"}};
    // Comparing vectors checks the order of the variables as well, and that there are no others.
    EXPECT_EQ(cmd->spawn.env, env);
}

TEST(SteamLaunch, PreLaunchCheckNamesOnlyTheFailedItems) {
    // Steam is only a warning here (not running); the game folder has no executable.
    auto game = make_temp_dir("game");
    auto probe = steam_probe(std::optional<fs::path>("/steam"), [] { return false; }, [] { return false; });
    auto sys = make_temp_dir("sys");
    for (const char* dll : {"msvcr120.dll", "msvcp120.dll", "msvcr100.dll", "d3dx11_43.dll", "d3dcompiler_43.dll", "xinput1_3.dll"}) {
        // The least that reads as a 64-bit DLL: the four bytes at offset 60 give the position of
        // the PE header, here 0x80, and after the signature `PE\0\0` the bytes 64 86 are the
        // little-endian machine number 0x8664, x64. The length 6 keeps the zeros inside the
        // literal.
        std::string b(0x100, '\0');
        b[60] = static_cast<char>(0x80);
        b.replace(0x80, 6, std::string("PE\0\0\x64\x86", 6));
        write_text(sys / dll, b);
    }
    probe.system_dir = [sys] { return sys; };
    auto r = check_launch_prerequisites(game, probe);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(fmt_launch_error(r.error()), "pre-launch check failed: Assetto Corsa: " + (game / "acs.exe").string() + " not found.");
    // One byte of content is enough, so this check asks for the executable's presence and not for
    // a valid program.
    write_text(game / "acs.exe", "x");
    EXPECT_TRUE(check_launch_prerequisites(game, probe).has_value());
    fs::remove(sys / "msvcr100.dll");
    // Two items fail at once here, which shows that they are joined with "; " and that a folder
    // that is not set has a different message from a missing executable.
    r = check_launch_prerequisites(std::nullopt, probe);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(fmt_launch_error(r.error()),
              "pre-launch check failed: Assetto Corsa: Assetto Corsa folder is not set or invalid.; Visual C++ 2010 (x64): "
              "Missing msvcr100.dll. Without it the game crashes while loading Python apps. Installer not found; start "
              "Assetto Corsa once from Steam to install it.");
}
