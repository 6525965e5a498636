/*
 * Checks the stored session preferences: loading session.json, bringing values into range, saving,
 * and applying assist presets. Loading has two stages, first a strict reading that gives no record
 * for a wrong type or a number that does not fit, then a normalising step that repairs values that
 * were readable but out of range. Saving normalises too, so a saved file loads back unchanged. A
 * file that cannot be read is kept under another name when a save replaces it, and presets work on
 * a record in memory without touching the disk.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "app/launch/session_prefs.hpp"
#include "vyre/testing/temp_home.hpp"

using namespace app::launch;
using vyre::testing::make_temp_dir;
using vyre::testing::read_text;
using vyre::testing::write_text;

namespace {

// One file text and what load_session_prefs must make of it: no record, or a record whose fields
// the check inspects.
struct LoadCase {
    const char* name;
    std::string text;
    std::function<void(const SessionPrefs&)> check; // empty: no record expected
};

// Compares the whole record, so a single field that strays from its default fails the row.
void expect_defaults(const SessionPrefs& p) { EXPECT_EQ(p, default_session_prefs()); }

} // namespace

TEST(SessionPrefs, LoadAndNormaliseTable) {
    // Integer fields take plain integers only: 20.0 and 1e2 are refused although they are whole,
    // while float fields such as hour also accept 7. The hour is held to at least 8 and rounded to
    // quarters: 14.125 * 4 = 56.5 rounds to 57 and gives 14.25, while 14.1 * 4 = 56.4 gives 14.0.
    // The wind direction wraps first and rounds after, so -90 becomes 270 and 725 becomes 5, but
    // 359.6 becomes 360 and not 0.
    const LoadCase cases[] = {
        {"empty object gives defaults", "{}", expect_defaults},
        {"surrounding white space", " \t\r\n{}\n ", expect_defaults},
        {"other key forms are skipped", R"({"track_state":"fast","Mode":"drift","x":{"y":[1,{"z":null}]}})",
         expect_defaults},
        {"duration 20.0 refused", R"({"duration":20.0})", {}},
        {"duration 20.5 refused", R"({"duration":20.5})", {}},
        {"duration -1 refused", R"({"duration":-1})", {}},
        {"duration 2^32 refused", R"({"duration":4294967296})", {}},
        {"duration 1e2 refused", R"({"duration":1e2})", {}},
        {"tc 256 refused", R"({"tc":256})", {}},
        {"penalties 0 refused", R"({"penalties":0})", {}},
        {"null refused", R"({"weather":null})", {}},
        {"null float refused", R"({"hour":null})", {}},
        {"number as text refused", R"({"wind":"3"})", {}},
        {"byte-order mark refused", "\xEF\xBB\xBF{}", {}},
        {"key twice refused", R"({"tc":1,"tc":1})", {}},
        {"trailing content refused", R"({} {})", {}},
        {"not an object", R"([])", {}},
        {"invalid UTF-8", "{\"weather\":\"\xC3\x28\"}", {}},
        {"malformed", R"({"tc":)", {}},
        {"tc 3 becomes 2, abs 255 becomes 2", R"({"tc":3,"abs":255})",
         [](const SessionPrefs& p) {
             // 255 still passes the strict reading and is then lowered to 2, whereas 256 in the
             // table above is refused outright and gives no record.
             EXPECT_EQ(p.tc, 2);
             EXPECT_EQ(p.abs, 2);
         }},
        {"words reset", R"({"mode":"Drift","trackState":"Fast","weather":""})",
         [](const SessionPrefs& p) {
             // Words are matched with exact case, so "Drift" is unknown and falls back to
             // "practice". Weather has no such list here: an empty text is kept as it is.
             EXPECT_EQ(p.mode, "practice");
             EXPECT_EQ(p.track_state, "optimum");
             EXPECT_EQ(p.weather, "");
         }},
        {"known words kept", R"({"mode":"drift","trackState":"dusty"})",
         [](const SessionPrefs& p) {
             EXPECT_EQ(p.mode, "drift");
             EXPECT_EQ(p.track_state, "dusty");
         }},
        {"hour 7", R"({"hour":7})", [](const SessionPrefs& p) { EXPECT_EQ(p.hour, 8.0); }},
        {"hour 14.125", R"({"hour":14.125})", [](const SessionPrefs& p) { EXPECT_EQ(p.hour, 14.25); }},
        {"hour 14.1", R"({"hour":14.1})", [](const SessionPrefs& p) { EXPECT_EQ(p.hour, 14.0); }},
        {"hour 17.9", R"({"hour":17.9})", [](const SessionPrefs& p) { EXPECT_EQ(p.hour, 18.0); }},
        {"ambient 22.5 and wind 41", R"({"ambient":22.5,"wind":41})",
         [](const SessionPrefs& p) {
             // Rounded to whole numbers with the half going up, and then limited: the wind ends at
             // 40.
             EXPECT_EQ(p.ambient, 23.0);
             EXPECT_EQ(p.wind, 40.0);
         }},
        {"ambient -5", R"({"ambient":-5})", [](const SessionPrefs& p) { EXPECT_EQ(p.ambient, 0.0); }},
        {"windDir -90", R"({"windDir":-90})", [](const SessionPrefs& p) { EXPECT_EQ(p.wind_dir, 270.0); }},
        {"windDir 725", R"({"windDir":725})", [](const SessionPrefs& p) { EXPECT_EQ(p.wind_dir, 5.0); }},
        {"windDir 359.6", R"({"windDir":359.6})", [](const SessionPrefs& p) { EXPECT_EQ(p.wind_dir, 360.0); }},
        {"duration 900", R"({"duration":900})", [](const SessionPrefs& p) { EXPECT_EQ(p.duration, 600u); }},
        {"float ranges clamped, not rounded",
         R"({"stability":100.5,"damage":-1,"fuel":5.5,"tyreWear":2.75,"slipstream":-0.5})",
         [](const SessionPrefs& p) {
             // These fields are only limited to their range. 2.75 lies inside it and stays as it
             // is, where rounding would have made it 3.
             EXPECT_EQ(p.stability, 100.0);
             EXPECT_EQ(p.damage, 0.0);
             EXPECT_EQ(p.fuel, 5.0);
             EXPECT_EQ(p.tyre_wear, 2.75);
             EXPECT_EQ(p.slipstream, 0.0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each row keeps a file left by one case from reaching the next.
        auto dir = make_temp_dir("prefs");
        write_text(dir / "session.json", c.text);
        auto got = load_session_prefs(dir);
        if (!c.check) {
            EXPECT_FALSE(got.has_value());
            continue;
        }
        ASSERT_TRUE(got.has_value());
        c.check(*got);
    }
}

TEST(SessionPrefs, MissingFileOrFolderGivesNoRecord) {
    auto dir = make_temp_dir("prefs");
    EXPECT_FALSE(load_session_prefs(dir).has_value());
    // An entry of the right name that is not a file must also end in "no record" and not in an
    // exception.
    std::filesystem::create_directory(dir / "session.json"); // a folder where the file belongs
    EXPECT_FALSE(load_session_prefs(dir).has_value());
}

TEST(SessionPrefs, SaveWritesNormalizedGoldenPrettyText) {
    // The folder below the temporary one does not exist, so the save has to create it.
    auto dir = make_temp_dir("data") / "com.vyre.ridiradaduvode"; // not there yet
    SessionPrefs p;
    p.mode = "drift";
    // Several values are out of range on purpose and are repaired on the way to the file: 900
    // becomes 600, 14.125 becomes 14.25, -90 becomes 270 and tc 9 becomes 2. Fields not set here
    // show the defaults of a new SessionPrefs.
    p.duration = 900;
    p.hour = 14.125;
    p.weather = "7_heavy_fog \"x\"";
    p.wind_dir = -90;
    p.tc = 9;
    p.fuel = 1.5;
    ASSERT_TRUE(save_session_prefs(dir, p).has_value());
    // Key order, indentation and the missing final line end are all part of the comparison. Float
    // fields keep a ".0" and integer fields must not have one, because loading refuses "duration":
    // 600.0.
    const std::string golden = "{\n"
                               "  \"mode\": \"drift\",\n"
                               "  \"duration\": 600,\n"
                               "  \"hour\": 14.25,\n"
                               "  \"weather\": \"7_heavy_fog \\\"x\\\"\",\n"
                               "  \"ambient\": 22.0,\n"
                               "  \"trackState\": \"optimum\",\n"
                               "  \"wind\": 0.0,\n"
                               "  \"windDir\": 270.0,\n"
                               "  \"penalties\": false,\n"
                               "  \"autoShifter\": false,\n"
                               "  \"autoClutch\": true,\n"
                               "  \"autoBlip\": false,\n"
                               "  \"idealLine\": false,\n"
                               "  \"tc\": 2,\n"
                               "  \"abs\": 0,\n"
                               "  \"stability\": 0.0,\n"
                               "  \"fuel\": 1.5,\n"
                               "  \"damage\": 0.0,\n"
                               "  \"tyreWear\": 0.0,\n"
                               "  \"blankets\": true,\n"
                               "  \"slipstream\": 1.0\n"
                               "}";
    EXPECT_EQ(read_text(dir / "session.json"), golden);
    auto back = load_session_prefs(dir);
    ASSERT_TRUE(back.has_value());
    // Loading normalises again, so equality also shows that a second pass changes nothing.
    EXPECT_EQ(*back, normalize_session_prefs(p));
}

TEST(SessionPrefs, SaveFailureKeepsOldFileAndSaysWhere) {
    auto dir = make_temp_dir("data");
    // A folder cannot be created where a file has that name, so the save must fail. The error has
    // to name the path, and the blocking file must keep its content.
    write_text(dir / "blocker", "x"); // a file where the data folder belongs
    auto r = save_session_prefs(dir / "blocker", default_session_prefs());
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("blocker"), std::string::npos) << r.error();
    EXPECT_EQ(read_text(dir / "blocker"), "x");
}

TEST(SessionPrefs, ADamagedFileIsKeptAsideBeforeTheFirstSave) {
    auto dir = make_temp_dir("data");
    write_text(dir / "session.json", "{\"mode\": broken");
    EXPECT_FALSE(load_session_prefs(dir).has_value());
    ASSERT_TRUE(save_session_prefs(dir, default_session_prefs()).has_value());
    int aside = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        // Only the start of the name is fixed; whatever follows the dash is left open, so the test
        // does not depend on it.
        if (e.path().filename().string().starts_with("session.json.damaged-")) {
            ++aside;
            EXPECT_EQ(read_text(e.path()), "{\"mode\": broken");
        }
    }
    EXPECT_EQ(aside, 1);
    EXPECT_TRUE(load_session_prefs(dir).has_value());
    // A readable file is simply replaced.
    ASSERT_TRUE(save_session_prefs(dir, default_session_prefs()).has_value());
    // Two entries, session.json and the one kept aside: the second save added no further copy and
    // left no temporary file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 2);
}

TEST(SessionPrefs, DeeplyNestedFileIsRefusedAndKeptAside) {
    auto dir = make_temp_dir("data");
    // The brackets are balanced, so the text fails on its depth and on the wrong type for mode,
    // not on broken syntax. 100000 levels would exhaust the stack of a reader that calls itself
    // for each level without a limit.
    write_text(dir / "session.json", "{\"mode\": " + std::string(100000, '[') + std::string(100000, ']') + "}");
    EXPECT_FALSE(load_session_prefs(dir).has_value());
    ASSERT_TRUE(save_session_prefs(dir, default_session_prefs()).has_value());
    // Refusal for depth counts as damage like any other: the old file is kept once, and the new
    // one loads.
    int aside = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        aside += e.path().filename().string().starts_with("session.json.damaged-");
    EXPECT_EQ(aside, 1);
    EXPECT_TRUE(load_session_prefs(dir).has_value());
}

TEST(SessionPrefs, AssistPresets) {
    struct Case {
        const char* name;
        // The rows below are filled by position, so this order must match them: five switches,
        // then tc and abs, then stability, fuel, damage, wear and slipstream.
        bool shifter, clutch, blip, line, blankets;
        int tc, abs;
        double stability, fuel, damage, wear, slip;
    };
    const Case cases[] = {
        {"drift", false, true, false, false, true, 0, 0, 0, 0, 0, 0, 1},
        {"gamer", true, true, true, true, true, 2, 2, 100, 0, 0, 1, 1},
        {"intermediate", false, true, true, false, true, 1, 2, 50, 0, 20, 1, 1},
        {"pro", false, false, false, false, false, 1, 1, 0, 1, 100, 1, 1},
    };
    // The fields a preset must leave alone. Penalties on, ambient 11 and wind 7 differ from the
    // defaults off, 22 and 0, so a preset that reset the whole record would be noticed.
    SessionPrefs base;
    base.mode = "drift";
    base.penalties = true;
    base.hour = 9.5;
    base.weather = "1_heavy_fog";
    base.ambient = 11;
    base.track_state = "green";
    base.wind = 7;
    base.wind_dir = 90;
    base.duration = 45;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Start from values no preset has, so every assist field must be written.
        SessionPrefs p = base;
        p.auto_shifter = !c.shifter, p.auto_clutch = !c.clutch, p.auto_blip = !c.blip, p.ideal_line = !c.line;
        p.blankets = !c.blankets, p.tc = 7, p.abs = 7, p.stability = 3, p.fuel = 3, p.damage = 3;
        p.tyre_wear = 3, p.slipstream = 3;
        // Changes the record in place; the return value only tells whether the name is known.
        ASSERT_TRUE(apply_assist_preset(p, c.name));
        EXPECT_EQ(p.auto_shifter, c.shifter);
        EXPECT_EQ(p.auto_clutch, c.clutch);
        EXPECT_EQ(p.auto_blip, c.blip);
        EXPECT_EQ(p.ideal_line, c.line);
        EXPECT_EQ(p.blankets, c.blankets);
        EXPECT_EQ(p.tc, c.tc);
        EXPECT_EQ(p.abs, c.abs);
        EXPECT_EQ(p.stability, c.stability);
        EXPECT_EQ(p.fuel, c.fuel);
        EXPECT_EQ(p.damage, c.damage);
        EXPECT_EQ(p.tyre_wear, c.wear);
        EXPECT_EQ(p.slipstream, c.slip);
        // Mode, conditions and penalties stay.
        EXPECT_EQ(p.mode, base.mode);
        EXPECT_EQ(p.penalties, base.penalties);
        EXPECT_EQ(p.hour, base.hour);
        EXPECT_EQ(p.weather, base.weather);
        EXPECT_EQ(p.ambient, base.ambient);
        EXPECT_EQ(p.track_state, base.track_state);
        EXPECT_EQ(p.wind, base.wind);
        EXPECT_EQ(p.wind_dir, base.wind_dir);
        EXPECT_EQ(p.duration, base.duration);
    }
    SessionPrefs p = base;
    // Names are matched with exact case, so "Pro" is unknown although "pro" exists. The comparison
    // with base shows that a refused name changes no field.
    EXPECT_FALSE(apply_assist_preset(p, "Pro"));
    EXPECT_FALSE(apply_assist_preset(p, ""));
    EXPECT_EQ(p, base);
    // The defaults of the assist fields are the drift preset.
    SessionPrefs d = default_session_prefs();
    // Applying "drift" to the defaults must change nothing, so whoever edits that preset has to
    // edit the defaults as well.
    ASSERT_TRUE(apply_assist_preset(d, "drift"));
    EXPECT_EQ(d, default_session_prefs());
}
