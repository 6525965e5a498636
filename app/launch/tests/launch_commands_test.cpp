/*
 * Calls the session preference, weather, preflight and fix commands by name with JSON arguments
 * and compares the text of their answers, the wording of refusals included. Each test makes its
 * own Harness. The preference tests also read or block session.json in the app data folder, so
 * they cover what reaches the disk as well as what comes back. The weather test changes the
 * settings held by the harness between calls.
 */
#include <gtest/gtest.h>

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

} // namespace

TEST(LaunchCommands, SessionPrefsRoundTrip) {
    Harness h;
    // With nothing stored yet the answer is null, not a record of defaults.
    EXPECT_EQ(show(h.call("session_prefs_get")), "ok:null");
    // 900 and -90 are accepted and corrected, to 600 and to -90 + 360 = 270; the unknown member x
    // is dropped without an error.
    EXPECT_EQ(show(h.call("session_prefs_set", R"({"prefs":{"duration":900,"mode":"drift","windDir":-90,"x":1}})")),
              "ok:null");
    auto dir = app::app_data_dir();
    ASSERT_TRUE(dir.has_value());
    // The file already holds 600, so the correction happens before the write and not when the
    // record is read back.
    EXPECT_NE(read_text(*dir / "session.json").find("\"duration\": 600,"), std::string::npos);
    EXPECT_EQ(show(h.call("session_prefs_get")),
              R"(ok:{"mode":"drift","duration":600,"hour":14.0,"weather":"3_clear","ambient":22.0,"trackState":"optimum",)"
              R"("wind":0.0,"windDir":270.0,"penalties":false,"autoShifter":false,"autoClutch":true,"autoBlip":false,)"
              R"("idealLine":false,"tc":0,"abs":0,"stability":0.0,"fuel":0.0,"damage":0.0,"tyreWear":0.0,"blankets":true,)"
              R"("slipstream":1.0})");
}

TEST(LaunchCommands, SessionPrefsRefusalsChangeNothing) {
    Harness h;
    // A good save comes first, so that each refusal below has file contents to leave untouched.
    ASSERT_EQ(show(h.call("session_prefs_set", R"({"prefs":{"tc":1}})")), "ok:null");
    const auto file = *app::app_data_dir() / "session.json";
    const std::string before = read_text(file);
    struct Case {
        const char* args;
        const char* answer;
    };
    // 256 is one past the top of the range, 20.5 is not rounded, and null does not count as a
    // member left out. The last case lacks the whole prefs argument, which is refused even though
    // an empty prefs object is accepted.
    const Case cases[] = {
        {R"({"prefs":{"tc":256}})",
         "error:invalid args `prefs` for command `session_prefs_set`: invalid value: integer `256`, expected an integer "
         "from 0 to 255 at `tc`"},
        {R"({"prefs":{"duration":20.5}})",
         "error:invalid args `prefs` for command `session_prefs_set`: invalid type: floating point `20.5`, expected an "
         "integer from 0 to 4294967295 at `duration`"},
        {R"({"prefs":{"weather":null}})",
         "error:invalid args `prefs` for command `session_prefs_set`: invalid type: null, expected a string at `weather`"},
        {R"({})", "error:invalid args `prefs` for command `session_prefs_set`: command session_prefs_set missing required key prefs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(show(h.call("session_prefs_set", c.args)), c.answer);
        EXPECT_EQ(read_text(file), before);
    }
    // The array form of the record, members in order.
    EXPECT_EQ(show(h.call("session_prefs_set", R"({"prefs":["drift",5]})")), "ok:null");
    // The second element, 5, lands in duration. An array shorter than the record is accepted.
    EXPECT_NE(read_text(file).find("\"duration\": 5,"), std::string::npos);
}

TEST(LaunchCommands, SessionPrefsSaveFailureIsTheMessage) {
    Harness h;
    auto dir = app::app_data_dir();
    ASSERT_TRUE(dir.has_value());
    // The inner folder keeps session.json from being empty, so a plain remove of that path fails
    // too.
    fs::create_directories(*dir / "session.json" / "x"); // a folder where the file belongs
    // An empty record is valid input, which leaves the write as the step that fails.
    auto a = h.call("session_prefs_set", R"({"prefs":{}})");
    ASSERT_TRUE(a.has_value());
    ASSERT_FALSE(a->has_value());
    EXPECT_NE(a->error().find("session.json"), std::string::npos) << a->error();
}

TEST(LaunchCommands, Weathers) {
    Harness h;
    EXPECT_EQ(show(h.call("weathers")), "ok:[]");
    h.state.settings.with([](app::Settings& s) { s.ac_root = "/nonexistent/game"; });
    EXPECT_EQ(show(h.call("weathers")), "ok:[]");
    auto root = make_game();
    write_text(root / "content/weather/3_clear/weather.ini", "[LAUNCHER]\nNAME=Clear\nTEMPERATURE_COEFF=0.9\n");
    write_text(root / "content/weather/1_heavy_fog/weather.ini", "[LAUNCHER]\n");
    // The fog file has neither a name nor a coefficient, so the name is made from its folder,
    // 1_heavy_fog becoming "1 Heavy Fog", and the coefficient is 1.0.
    h.state.settings.with([&](app::Settings& s) { s.ac_root = root; });
    EXPECT_EQ(show(h.call("weathers")),
              R"(ok:[{"id":"1_heavy_fog","name":"1 Heavy Fog","temperature_coeff":1.0},)"
              R"({"id":"3_clear","name":"Clear","temperature_coeff":0.9}])");
}

TEST(LaunchCommands, PreflightAndApplyFix) {
    Harness h;
    auto a = h.call("preflight");
    ASSERT_TRUE(a && a->has_value());
    const auto& report = a->value();
    // An assertion that stops the test, because element 0 is read next. All six items are reported
    // even without a game folder.
    ASSERT_EQ(report["checks"].size(), 6u);
    EXPECT_EQ(report["checks"][0]["message"], "Assetto Corsa folder is not set or invalid.");
    EXPECT_EQ(report["can_start"], false);

    // The check has the id directx, but its fix is spelled direct_x, so the id is refused as an
    // argument.
    EXPECT_EQ(show(h.call("apply_fix", R"({"fix":"directx"})")),
              "error:invalid args `fix` for command `apply_fix`: unknown variant `directx`, expected one of `vc2010`, "
              "`vc2013`, `direct_x`");
#ifndef _WIN32
    EXPECT_EQ(show(h.call("apply_fix", R"({"fix":"direct_x"})")),
              "error:Installing the Windows runtime packages is not available on this system. Install them with the "
              "game's first start from Steam.");
#endif
}
