/*
 * Calls the game settings commands through the harness and compares the answers and the ini files
 * left on disk. The first test sets no game folder and checks which fault is reported first. The
 * second is one long sequence on a test game folder and the documents folder: later steps build on
 * the files and backups left by earlier ones, so its order matters.
 */
#include <gtest/gtest.h>

#include <ac/core/root.hpp>

#include "app/settings.hpp"
#include "app/testing/harness.hpp"
#include "vyre/testing/temp_home.hpp"

namespace fs = std::filesystem;
using app::testing::Harness;
using app::testing::make_game;
using app::testing::show;
using vyre::testing::make_temp_dir;
using vyre::testing::read_text;
using vyre::testing::write_text;

namespace {

// ASSERT macros return without a value and can't be used here; on failure the test is marked
// failed and goes on with an empty path.
fs::path docs() {
    auto d = ac::core::ac_documents_dir();
    EXPECT_TRUE(d.has_value());
    return d.value_or(fs::path());
}

} // namespace

TEST(GameSettingsCommands, ArgumentsAndMissingGameFolder) {
    Harness h;
    const std::string no_root = "error:Set your Assetto Corsa folder first.";
    // An empty `want` stands for a refusal while decoding. Those rows are refused that way even
    // with no folder set, so decoding comes before the folder check, and the folder check comes
    // before the page name, as `foo` shows.
    struct Case {
        const char* name;
        const char* args;
        std::string want;
    } cases[] = {
        {"settings_page", R"({"page":"foo"})", no_root},
        {"settings_page", R"({"page":"graphics"})", no_root},
        {"settings_set", R"({"values":[]})", no_root},
        {"settings_profile", R"({"profile":"quality"})", no_root},
        {"settings_restore", "{}", no_root},
        {"settings_has_backups", "{}", "ok:false"},
        {"settings_page", "{}", ""},
        {"settings_set", R"({"values":[["ac:doc:video:VIDEO:VSYNC","1","x"]]})", ""},
        {"settings_set", R"({"values":[["ac:doc:video:VIDEO:VSYNC",1]]})", ""},
        {"settings_set", R"({"values":["ac:doc:video:VIDEO:VSYNC"]})", ""},
        {"settings_profile", R"({"profile":"Quality"})", ""},
        {"settings_profile", R"({"profile":"ultra"})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.args);
        const std::string got = show(h.call(c.name, c.args));
        if (!c.want.empty()) {
            EXPECT_EQ(got, c.want);
        } else {
            // Refused while decoding, naming the argument and the command.
            EXPECT_TRUE(got.starts_with("error:invalid args")) << got;
            EXPECT_NE(got.find(c.name), std::string::npos) << got;
        }
    }
    EXPECT_NE(show(h.call("settings_profile", R"({"profile":"fast"})")).find("competitive"), std::string::npos);
}

TEST(GameSettingsCommands, PagesEditsProfilesAndRestore) {
    Harness h;
    const fs::path root = make_game();
    h.state.settings.with([&](app::Settings& s) { s.ac_root = root; });
    const fs::path cfg = docs() / "cfg";

    // The page as the front end receives it: compact, members in their fixed order.
    EXPECT_EQ(show(h.call("settings_page", R"({"page":"camera"})")),
              "ok:" + read_text(fs::path(VYRE_SOURCE_ROOT) / "ac-core/tests/data/settings/camera_no_files.json"));
    // An unknown page name gives an empty page under the name asked for, not an error.
    EXPECT_EQ(show(h.call("settings_page", R"({"page":"Audio"})")), R"(ok:{"id":"Audio","groups":[],"unavailable":null})");
    EXPECT_EQ(show(h.call("settings_page", R"({"page":"csp_all"})")),
              R"(ok:{"id":"csp_all","groups":[],"unavailable":"Custom Shaders Patch is not installed."})");

    // An empty batch touches nothing.
    EXPECT_EQ(show(h.call("settings_set", R"({"values":[]})")), "ok:null");
    EXPECT_EQ(show(h.call("settings_has_backups")), "ok:false");
    // The first pair is valid and the second is not: the batch is refused whole, and no video.ini
    // appears.
    EXPECT_EQ(show(h.call("settings_set", R"({"values":[["ac:doc:video:VIDEO:VSYNC","1"],["nope","1"]]})")),
              "error:unknown setting id nope");
    EXPECT_FALSE(fs::exists(cfg / "video.ini"));

    // The id `ac:doc:camera_onboard:MODE:FOV` leads to key FOV in section MODE of
    // cfg/camera_onboard.ini.
    write_text(cfg / "camera_onboard.ini", "[MODE]\nFOV=70\n");
    EXPECT_EQ(show(h.call("settings_set", R"({"values":[["ac:doc:camera_onboard:MODE:FOV","65"]]})")), "ok:null");
    EXPECT_EQ(read_text(cfg / "camera_onboard.ini"), "[MODE]\nFOV=65\n"); // only the changed line, line ends kept
    EXPECT_EQ(show(h.call("settings_has_backups")), "ok:true");

    EXPECT_EQ(show(h.call("settings_profile", R"({"profile":"balanced"})")), "ok:18");
    EXPECT_EQ(show(h.call("settings_profile", R"({"profile":"competitive"})")), "ok:18");
    // This file did not exist before the profiles and is created with CRLF line ends, while the
    // existing camera file kept its LF.
    EXPECT_NE(read_text(cfg / "video.ini").find("AASAMPLES=2\r\n"), std::string::npos);

    // Three files were backed up: camera_onboard.ini (a copy), video.ini and assetto_corsa.ini
    // (absent before).
    EXPECT_EQ(show(h.call("settings_restore")), "ok:3");
    // Back to 70, the value from before the first edit. Files that were absent are deleted, and
    // the backups are used up, so a second restore answers 0.
    EXPECT_EQ(read_text(cfg / "camera_onboard.ini"), "[MODE]\nFOV=70\n");
    EXPECT_FALSE(fs::exists(cfg / "video.ini"));
    EXPECT_FALSE(fs::exists(root / "system/cfg/assetto_corsa.ini"));
    EXPECT_EQ(show(h.call("settings_has_backups")), "ok:false");
    EXPECT_EQ(show(h.call("settings_restore")), "ok:0");
}
