/*
 * Checks the commands around the game folder through the harness: status, choosing the folder,
 * full screen, detection, the logs folder and the content scan. Effects are looked for in the
 * answer, the settings in memory, the settings file and the window calls recorded by the harness.
 * Some tests set the folder straight in the settings, which skips the checks of `set_root`; others
 * go through the command.
 */
#include <cstdlib>
#include <filesystem>

#include <ac/core/content_scan.hpp>
#include <gtest/gtest.h>

#include "app/testing/harness.hpp"
#include "vyre/tools/fake_game.hpp"
#include "vyre/testing/temp_home.hpp"

namespace app {
namespace {
namespace fs = std::filesystem;
using testing::Harness;
using testing::make_game;
using testing::show;
using vyre::testing::make_temp_dir;
using vyre::testing::read_text;
using vyre::testing::write_text;

// Gives a game folder the files of an installed patch. An empty manifest text means no manifest at
// all, not an empty file, while dwrite.dll and the config folder are made either way.
void add_patch(const fs::path& root, std::string_view manifest) {
    write_text(root / "dwrite.dll", "");
    fs::create_directories(root / "extension" / "config");
    if (!manifest.empty()) write_text(root / "extension" / "config" / "data_manifest.ini", manifest);
}

// The system's name as the status gives it.
#ifdef _WIN32
constexpr std::string_view kOs = "windows";
#else
constexpr std::string_view kOs = "linux";
#endif

// A path as JSON text (quoted, with the system's separators).
std::string json_path(const fs::path& p) { return nlohmann::json(vyre::testing::path_text(p)).dump(); }

// What a fresh harness reports for `perf`: the four switches are on until something else is
// stored.
constexpr std::string_view kPerf =
    R"("perf":{"high_priority_game":true,"idle_launcher":true,"monitor_fps":true,"record_telemetry":true})";

TEST(Status, ReportsTheStoredFolderAsItIs) {
    // The manifest as installations write it.
    fs::path invalid = make_game(false);
    // This folder lacks acs.exe, yet the patch in it is still reported. With CRLF line ends the
    // version must come out as 0.2.3, without a stray carriage return.
    add_patch(invalid, "[VERSION]\r\nSHADERS_PATCH=0.2.3\r\nSHADERS_PATCH_BUILD=2651\r\n");
    fs::path valid = make_game();
    // SHADERS_PATCH_BUILD must not be taken for SHADERS_PATCH: with only the build given, the
    // version is null.
    add_patch(valid, "[VERSION]\nSHADERS_PATCH_BUILD=2651\n");
    fs::path patch_no_manifest = make_game();
    add_patch(patch_no_manifest, "");

    struct Case {
        const char* name;
        std::optional<fs::path> root;
        std::string want;
    };
    const Case cases[] = {
        {"no folder", std::nullopt,
         R"({"version":"0.1.2","ac_root":null,"root_error":"Assetto Corsa folder is not set.","has_csp":false,)"
         R"("csp_version":null,)" + std::string(kPerf) + R"(,"fullscreen":true,"os":")" + std::string(kOs) + R"("})"},
        {"invalid folder, patch with version", invalid,
         R"({"version":"0.1.2","ac_root":)" + json_path(invalid) +
             R"(,"root_error":"Assetto Corsa folder is invalid: missing \"acs.exe\"","has_csp":true,)"
             R"("csp_version":"0.2.3",)" + std::string(kPerf) + R"(,"fullscreen":true,"os":")" + std::string(kOs) + R"("})"},
        {"valid folder, patch without VERSION", valid,
         R"({"version":"0.1.2","ac_root":)" + json_path(valid) +
             R"(,"root_error":null,"has_csp":true,"csp_version":null,)" + std::string(kPerf) +
             R"(,"fullscreen":true,"os":")" + std::string(kOs) + R"("})"},
        {"valid folder, patch without manifest", patch_no_manifest,
         R"({"version":"0.1.2","ac_root":)" + json_path(patch_no_manifest) +
             R"(,"root_error":null,"has_csp":true,"csp_version":null,)" + std::string(kPerf) +
             R"(,"fullscreen":true,"os":")" + std::string(kOs) + R"("})"},
    };
    for (const auto& c : cases) {
        Harness h;
        // Written straight into the settings, so that even a folder lacking acs.exe can be the
        // stored one when `status` reads it.
        h.state.settings.with([&](Settings& s) { s.ac_root = c.root; });
        auto a = h.call("status", R"({"unused":true})");
        // The outer level is empty when no answer came, the inner one when the answer is an error;
        // both must hold a value before the double dereference below.
        ASSERT_TRUE(a && *a) << c.name;
        EXPECT_EQ(ac::core::dump_json(**a), c.want) << c.name;
    }
}

TEST(GameFolder, SetRootStoresTheCanonicalFolderOrRefuses) {
    Harness h;
    fs::path game = make_game();
    fs::path acc = make_temp_dir("acc");
    write_text(acc / "acc.exe", "");

    EXPECT_EQ(show(h.call("set_root", nlohmann::json{{"path", acc.string()}}.dump())),
              "error:Assetto Corsa folder is invalid: this is Assetto Corsa Competizione; only the original "
              "Assetto Corsa is supported");
    EXPECT_FALSE(h.state.settings.get().ac_root);
    EXPECT_TRUE(h.window.calls().empty());
    EXPECT_FALSE(fs::exists(app_data_dir().value() / "settings.json"));

    // A trailing separator and a relative part are stored in canonical form.
    std::string written = (game / ".." / game.filename()).string() + "/";
    // For a folder /tmp/x/game the text sent is /tmp/x/game/../game/, and with no links on the way
    // /tmp/x/game is what gets stored.
    EXPECT_EQ(show(h.call("set_root", nlohmann::json{{"path", written}}.dump())), "ok:null");
    EXPECT_EQ(h.state.settings.get().ac_root, fs::canonical(game));
    EXPECT_EQ(load_settings().ac_root, fs::canonical(game));
    // One entry in all: the refused call added none, and the window is given the canonical path,
    // not the text sent.
    EXPECT_EQ(h.window.calls(), std::vector<std::string>{"allow_asset_dir " + fs::canonical(game).string()});
    EXPECT_EQ(show(h.call("settings_has_backups")), "ok:false");

    // When the file cannot be written the folder is still used, and the failure is reported.
    fs::remove(app_data_dir().value() / "settings.json");
    // A directory that is not empty now has the settings file's name, so neither writing nor
    // renaming a file onto it can succeed.
    fs::create_directories(app_data_dir().value() / "settings.json" / "x");
    auto failed = show(h.call("set_root", nlohmann::json{{"path", game.string()}}.dump()));
    EXPECT_TRUE(failed.starts_with("error:") && failed.find("os error") != std::string::npos) << failed;
    EXPECT_EQ(h.state.settings.get().ac_root, fs::canonical(game));
}

// A folder reached through a link whose real path is not valid UTF-8: refused before anything
// changes, and status goes on answering.
TEST(GameFolder, SetRootRefusesAFolderWhosePathIsNotText) {
    if (!vyre::testing::kMakesNonUtf8Names) GTEST_SKIP() << vyre::testing::kNoNonUtf8Names;
    Harness h;
    fs::path game = make_game();
    // This path can't be sent as JSON text, so the call names a link with a plain name; the bad
    // bytes appear only once the link is resolved.
    fs::path odd = game.parent_path() / "ac-\xff\xfe";
    fs::rename(game, odd);
    fs::path link = game.parent_path() / "ac-link";
    fs::create_directory_symlink(odd, link);
    const std::string answer = show(h.call("set_root", nlohmann::json{{"path", link.string()}}.dump()));
    EXPECT_TRUE(answer.starts_with("error:The folder \"")) << answer;
    EXPECT_NE(answer.find("is not valid UTF-8 text"), std::string::npos) << answer;
    EXPECT_FALSE(h.state.settings.get().ac_root);
    EXPECT_TRUE(h.window.calls().empty());
    EXPECT_FALSE(fs::exists(app_data_dir().value() / "settings.json"));
    const std::string status = show(h.call("status"));
    EXPECT_TRUE(status.starts_with("ok:")) << status;
    EXPECT_NE(status.find("\"root_error\":\"Assetto Corsa folder is not set.\""), std::string::npos) << status;
}

TEST(GameFolder, FullScreenDetectAndLogs) {
    Harness h;
    EXPECT_EQ(show(h.call("set_fullscreen", R"({"fullscreen":false})")), "ok:null");
    EXPECT_FALSE(h.state.settings.get().fullscreen);
    EXPECT_FALSE(load_settings().fullscreen);
    EXPECT_EQ(h.window.calls(), std::vector<std::string>{"set_fullscreen false"});

    // No Steam here: nothing found, nothing written.
    fs::remove(app_data_dir().value() / "settings.json");
    // Finding nothing is answered with null, not an error. The settings file was removed first
    // because `set_fullscreen` had written it; its absence afterwards shows that detection saved
    // nothing.
    EXPECT_EQ(show(h.call("detect_root")), "ok:null");
    EXPECT_FALSE(fs::exists(app_data_dir().value() / "settings.json"));
    EXPECT_EQ(show(h.call("settings_has_backups")), "ok:false");

    fs::path logs = vyre::testing::current_home().localappdata() / "com.vyre.ridiradaduvode" / "logs";
    EXPECT_EQ(show(h.call("open_logs")), "ok:null");
    EXPECT_TRUE(fs::is_directory(logs));
    EXPECT_EQ(h.window.calls().back(), "open " + logs.string());
    // From here the harness's window reports that opening failed, and the message has to name the
    // folder so that the player can still find the logs.
    h.window.set_open_result(false);
    EXPECT_EQ(show(h.call("open_logs")), "error:Could not open the logs folder: the system's opener could not be started. "
                                         "The logs are in " + logs.string() + ".");

    // Without any local data folder the logs have no place (Windows always has its known folder).
#ifndef _WIN32
    for (const char* v : {"LOCALAPPDATA", "XDG_DATA_HOME", "HOME"}) vyre::testing::unset_env(v);
    // With all three variables gone no place is left to fall back on, and the message names the
    // first.
    EXPECT_EQ(show(h.call("open_logs")), "error:LOCALAPPDATA not set");
#endif
}

TEST(Scan, AnswersTheContentIndexOfTheConfiguredFolder) {
    Harness h;
    EXPECT_EQ(show(h.call("scan")), "error:Assetto Corsa folder is not set.");
    fs::path game = make_game(false);
    h.state.settings.with([&](Settings& s) { s.ac_root = game; });
    // A stored folder without acs.exe gets the same answer as no folder. Adding that file is
    // enough for the next call to succeed, so the folder is checked anew at each scan.
    EXPECT_EQ(show(h.call("scan")), "error:Assetto Corsa folder is not set.");

    write_text(game / "acs.exe", "");
    EXPECT_EQ(show(h.call("scan")), R"(ok:{"cars":[],"tracks":[],"problems":[]})");

    write_text(game / "content" / "cars" / "ks_test_car" / "ui" / "ui_car.json",
               R"({"name":"Test Car","brand":"Vyre","tags":["#Drift"],"specs":{"bhp":"300bhp"}})");
    // A lone brace is not complete JSON. This car is not listed among the cars, which is why the
    // size below is 1.
    write_text(game / "content" / "cars" / "broken" / "ui" / "ui_car.json", "{");
    fs::create_directories(game / "content" / "tracks" / "no_ui");
    auto a = h.call("scan");
    ASSERT_TRUE(a && *a);
    // Compared as text with the index the core library makes directly, so the command may neither
    // reorder nor drop a member.
    EXPECT_EQ(ac::core::dump_json(**a), ac::core::content_index_json(ac::core::scan_content(game)));
    EXPECT_EQ(app::Json::parse(ac::core::dump_json(**a))["cars"].size(), 1u);
}

TEST(Scan, AGeneratedGameFolderComesThroughTheDispatcherByteForByte) {
    // Odd names, broken descriptions and the patch: the answer must carry the catalogue unchanged.
    fs::path game = make_temp_dir("generated");
    vyre::tools::FakeGameOptions options;
    options.seed = 7;
    options.cars = 25;
    options.tracks = 8;
    options.csp = true;
    ASSERT_TRUE(vyre::tools::make_fake_game(game, options));
    Harness h;
    ASSERT_EQ(show(h.call("set_root", nlohmann::json{{"path", game.string()}}.dump())), "ok:null");
    auto a = h.call("scan");
    ASSERT_TRUE(a && *a) << show(a);
    // Scanned by the canonical path because `set_root` stores that form, so both scans start from
    // the same folder path.
    EXPECT_EQ(ac::core::dump_json(**a), ac::core::content_index_json(ac::core::scan_content(fs::canonical(game))));
    auto status = h.call("status");
    ASSERT_TRUE(status && *status);
    EXPECT_EQ((**status)["root_error"], nullptr);
    EXPECT_EQ((**status)["has_csp"], true);
    EXPECT_EQ((**status)["csp_version"], "0.2.0");
}

} // namespace
} // namespace app
