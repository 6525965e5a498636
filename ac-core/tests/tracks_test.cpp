/*
 * Checks how track folders and weather folders are read into records, and in which order they are
 * listed. Each test writes a small tree under a temporary folder, calls the reader on it and
 * compares the record or the error. The contents of the files matter little in places: for a track
 * layout the mere presence of a models file decides whether it counts. Missing or odd weather
 * values lead to fallbacks, while broken track JSON fails the whole track.
 */
#include "ac/core/tracks.hpp"

#include <gtest/gtest.h>

#include "vyre/testing/temp_home.hpp"

namespace fs = std::filesystem;
using namespace ac::core;
using vyre::testing::make_temp_dir;
using vyre::testing::write_text;

namespace {

// Keeps the order of the layouts, so a comparison checks the sorting too. The base layout appears
// as an empty id.
std::vector<std::string> layout_ids(const Track& t) {
    std::vector<std::string> ids;
    for (const auto& l : t.layouts) ids.push_back(l.layout_id);
    return ids;
}

TEST(ReadTrack, LayoutsAndTheirOrder) {
    const fs::path root = make_temp_dir();
    // Base layout plus reverse (with its models file) and ghost (without).
    const fs::path a = root / "ks_nordschleife";
    write_text(a / "ui/ui_track.json", R"({"name":"Nordschleife","length":"20.8 km","pitboxes":"24","tags":[" circuit "]})");
    // Here the numbers are plain JSON numbers, while the base layout gives them as texts. Both
    // forms must be read: 24 and "24" give 24 pit boxes, and the length 5800 becomes the text
    // "5800".
    write_text(a / "ui/reverse/ui_track.json", R"({"pitboxes":24,"length":5800})");
    write_text(a / "models_reverse.ini", "");
    // Without a models_ghost.ini this layout is left out and causes no error.
    write_text(a / "ui/ghost/ui_track.json", "{}");
    write_text(a / "ui/preview.png", "");
    write_text(a / "ui/reverse/outline.png", "");
    auto t = read_track(a);
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(t->id, "ks_nordschleife");
    EXPECT_EQ(layout_ids(*t), (std::vector<std::string>{"", "reverse"}));
    EXPECT_EQ(t->layouts[0].name, "Nordschleife");
    EXPECT_EQ(t->layouts[0].length, "20.8 km");
    EXPECT_EQ(t->layouts[0].pitboxes, 24);
    EXPECT_EQ(t->layouts[0].tags, (std::vector<std::string>{"circuit"}));
    EXPECT_EQ(t->layouts[0].preview, (a / "ui/preview.png").native());
    // The layout's JSON has no name, so one is made from the track's folder and the layout id; the
    // base layout's own name is not used.
    EXPECT_EQ(t->layouts[1].name, "Ks Nordschleife (reverse)");
    EXPECT_EQ(t->layouts[1].length, "5800");
    EXPECT_EQ(t->layouts[1].pitboxes, 24);
    EXPECT_EQ(t->layouts[1].outline, (a / "ui/reverse/outline.png").native());
    // The base layout has a preview, but a sub-layout does not inherit it.
    EXPECT_EQ(t->layouts[1].preview, std::nullopt);

    // No base layout: sub-layouts in byte order of their folder names.
    const fs::path b = root / "imola";
    // Written in an order that differs from the expected one. Capitals come before small letters
    // in byte order, so Zeta leads gp and national.
    for (const char* id : {"national", "gp", "Zeta"}) {
        write_text(b / "ui" / id / "ui_track.json", R"({"pitboxes":"24 boxes"})");
        write_text(b / (std::string("models_") + id + ".ini"), "");
    }
    t = read_track(b);
    ASSERT_TRUE(t);
    EXPECT_EQ(layout_ids(*t), (std::vector<std::string>{"Zeta", "gp", "national"}));
    EXPECT_EQ(t->layouts[1].name, "Imola (gp)");
    // A text that only starts with a number is refused as a whole: "24 boxes" gives no count, not
    // 24.
    EXPECT_EQ(t->layouts[1].pitboxes, std::nullopt);
}

// The error names the path at fault: the ui folder when no layout can be found, or the exact JSON
// file when one cannot be parsed. In broken_one the base layout and layout a are good, yet the bad
// file of b fails the whole read. The orphan has a ui_track.json but no models_x.ini, so it counts
// as having none.
TEST(ReadTrack, Problems) {
    const fs::path root = make_temp_dir();
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> files;
        const char* problem_path; // relative to the track folder
        const char* message_start;
    };
    const Case cases[] = {
        {"no_ui", {{"models.ini", ""}}, "ui", "missing \"ui\" folder"},
        {"orphan", {{"ui/x/ui_track.json", "{}"}}, "ui", "no ui_track.json found"},
        {"broken_one",
         {{"ui/ui_track.json", "{}"}, {"ui/a/ui_track.json", "{}"}, {"models_a.ini", ""},
          {"ui/b/ui_track.json", "{ nope"}, {"models_b.ini", ""}},
         "ui/b/ui_track.json", "invalid JSON in "},
        {"broken_base", {{"ui/ui_track.json", "?"}}, "ui/ui_track.json", "invalid JSON in "},
        {"ui_is_file", {{"ui", "x"}}, "ui", "missing \"ui\" folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = root / c.name;
        for (auto [rel, text] : c.files) write_text(dir / rel, text);
        auto t = read_track(dir);
        ASSERT_FALSE(t);
        EXPECT_EQ(t.error().path, dir / c.problem_path);
        EXPECT_TRUE(t.error().message.starts_with(c.message_start)) << t.error().message;
    }
}

// Bytes decide, not numbers or letter case: 0 sorts before the underscore, so 10 precedes 1_, and
// B precedes b. A folder comes before what lies inside it, and a/b/c stays ahead of a/b_c.
TEST(SortPaths, ComponentBytes) {
    std::vector<fs::path> p = {"a/b_c", "a/b", "a/B", "a/b/c", "a/10", "a/1_"};
    sort_paths(p);
    EXPECT_EQ(p, (std::vector<fs::path>{"a/10", "a/1_", "a/B", "a/b", "a/b/c", "a/b_c"}));
}

TEST(Weather, NamesAndCoefficients) {
    const fs::path root = make_temp_dir();
    const fs::path w = root / "content/weather";
    fs::create_directories(w / "3_clear");
    write_text(w / "1_heavy_fog/weather.ini", "[LAUNCHER]\nNAME=\nTEMPERATURE_COEFF=0,8\n");
    write_text(w / "10_foggy/weather.ini", "[LAUNCHER]\r\nNAME=Foggy\r\nTEMPERATURE_COEFF= 0.8\r\n");
    write_text(w / "2_light_fog/weather.ini", "[launcher]\nNAME=lower\nTEMPERATURE_COEFF=-1e1\n");
    write_text(w / "4_hot/weather.ini", "[LAUNCHER]\nTEMPERATURE_COEFF=+INF\n");
    fs::create_directories(w / "5_unreadable/weather.ini"); // a folder where the file should be
    write_text(w / "readme.txt", "");

    const std::vector<Weather> expected = {
        {"10_foggy", "Foggy", 0.8},
        {"1_heavy_fog", "Heavy Fog", 1.0},
        {"2_light_fog", "2 Light Fog", 1.0},
        {"3_clear", "3 Clear", 1.0},
        {"4_hot", "4 Hot", HUGE_VAL},
    };
    EXPECT_EQ(list_weathers(root), expected);
    EXPECT_TRUE(list_weathers(root / "missing").empty());
}

// Weather files written by hand or by packs often leave NAME empty; the list then needs a name a
// player can read and choose: the folder's, without the number that orders the presets.
TEST(Weather, EmptyNameFallsBackToTheFolder) {
    // An empty NAME drops a leading number, but a missing NAME key keeps it: 3_clear gives "Clear"
    // or "3 Clear". A number further inside stays, and one with no words after it is kept so that
    // the name is never empty. A comment after the equals sign counts as empty.
    struct Case {
        const char* folder;
        const char* ini;
        const char* name;
    } cases[] = {
        {"3_clear", "; from a weather pack\r\n[LAUNCHER]\r\nNAME=\r\nTEMPERATURE_COEFF=0.8\r\n", "Clear"},
        {"4_mid_clear", "[LAUNCHER]\r\nNAME=    ; todo\r\n", "Mid Clear"},
        {"10_foggy", "[LAUNCHER]\nNAME=\n", "Foggy"},
        {"sol_01_clear", "[LAUNCHER]\r\nNAME=\r\n", "Sol 01 Clear"},
        {"12", "[LAUNCHER]\r\nNAME=\r\n", "12"},
        {"7_", "[LAUNCHER]\r\nNAME=\r\n", "7"},
        {"3_clear", "[LAUNCHER]\r\nNAME=Clear Sky\r\n", "Clear Sky"},
        {"3_clear", "[LAUNCHER]\r\nTEMPERATURE_COEFF=1\r\n", "3 Clear"}, // no NAME key at all
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.folder) + ": " + k.ini);
        const fs::path dir = make_temp_dir() / k.folder;
        write_text(dir / "weather.ini", k.ini);
        auto w = read_weather(dir);
        ASSERT_TRUE(w);
        EXPECT_EQ(w->id, k.folder);
        EXPECT_EQ(w->name, k.name);
    }
}

// The whole text, once trimmed, must be a decimal number; otherwise the coefficient is 1.0. So
// "1e" and "0x10" fall back, while "1e999" is a valid number too large for a double and gives
// infinity.
TEST(Weather, CoefficientTexts) {
    const fs::path dir = make_temp_dir() / "w";
    struct Case {
        const char* text;
        double expected;
    };
    const Case cases[] = {
        {"0.8", 0.8}, {" -2.5e-1 ", -0.25}, {".5", 0.5}, {"5.", 5.0}, {"+3", 3.0}, {"0,8", 1.0},
        {"", 1.0},    {"1e", 1.0},         {"0x10", 1.0}, {"+-1", 1.0}, {"--1", 1.0}, {"abc", 1.0},
        {"1e999", HUGE_VAL},
    };
    for (const auto& c : cases) {
        write_text(dir / "weather.ini", std::string("[LAUNCHER]\nTEMPERATURE_COEFF=") + c.text + "\n");
        auto w = read_weather(dir);
        ASSERT_TRUE(w);
        EXPECT_EQ(w->temperature_coeff, c.expected) << c.text;
    }
    // NaN is unequal even to itself, so it cannot be a row of the table above and needs isnan.
    write_text(dir / "weather.ini", "[LAUNCHER]\nTEMPERATURE_COEFF=nan\n");
    EXPECT_TRUE(std::isnan(read_weather(dir)->temperature_coeff));
}

} // namespace
