/*
 * Checks how settings pages are built from ini files on disk and how a page is written as JSON.
 * The page tests take their paths from fixture_paths, write the ini files a case needs and call
 * build_settings_page, then compare single fields or the whole JSON text. The files must be
 * written before the page is built, because its values come from them. The last test fills a
 * SettingsPage by hand and so covers the JSON form alone.
 */
#include "ac/core/settings/pages.hpp"

#include <gtest/gtest.h>

#include "ac/core/settings/catalogue.hpp"
#include "vyre/testing/temp_home.hpp"

using namespace ac::core;
namespace fs = std::filesystem;
using vyre::testing::make_temp_dir;
using vyre::testing::read_text;
using vyre::testing::write_text;

namespace {

// Only the game and docs folders are created; the backups path is named in the result but not
// made. No ini file exists yet, so a page built from these paths as they are shows recommended
// values.
EditPaths fixture_paths() {
    fs::path base = make_temp_dir("edit");
    fs::create_directories(base / "game");
    fs::create_directories(base / "docs");
    return {base / "game", base / "docs", base / "backups"};
}

// The page JSON is compared with this text as a whole, so a changed label, order or number in a
// page means changing the golden file too.
std::string golden(const char* name) { return read_text(fs::path(VYRE_TEST_DATA) / "settings" / name); }

// The result points into `page`, so the page must outlive it: callers keep the page in a named
// local instead of passing a temporary. Null means no field has this id.
const SettingField* find_field(const SettingsPage& page, std::string_view id) {
    for (const auto& g : page.groups)
        for (const auto& f : g.fields)
            if (f.id == id) return &f;
    return nullptr;
}

} // namespace

TEST(SettingsPage, GoldenPagesWithoutFiles) {
    const EditPaths p = fixture_paths();
    // Neither camera_onboard.ini nor gameplay.ini: every field shows its recommended value.
    EXPECT_EQ(settings_page_json(build_settings_page(p, "camera")), golden("camera_no_files.json"));
    // Other files of the folder do not matter; controls.ini is missing.
    write_text(p.docs / "cfg/video.ini", "[VIDEO]\nVSYNC=1\n");
    EXPECT_EQ(settings_page_json(build_settings_page(p, "controls")), golden("controls_no_file.json"));
}

// An id spells out where its value is stored: ac:doc:video:VIDEO:AASAMPLES is the key AASAMPLES in
// section [VIDEO] of cfg/video.ini under docs, and ac:sys ids lead to system/cfg under the game
// folder. A stored value is passed on even when the page would not offer it, so nothing is clamped
// or replaced.
TEST(SettingsPage, StoredValuesAreReportedAsStored) {
    const EditPaths p = fixture_paths();
    write_text(p.docs / "cfg/video.ini", "[VIDEO]\nFPS_CAP_MS=7\nAASAMPLES=3\n[MIRROR]\nSIZE = 9999 \n");
    write_text(p.docs / "cfg/controls.ini", "[STEER]\nFILTER_FF=\nFF_GAIN=2.5\n[HEADER]\nINPUT_METHOD=X360\n");
    // There is no [MIRRORS] section here, so FAR_PLANE below falls back to its recommended 400,
    // just as TYRES does with no audio.ini at all.
    write_text(p.root / "system/cfg/assetto_corsa.ini", "[LOG]\nSUPPRESS=1\n[SOFT_LOCK]\nENABLED=1\n");
    write_text(p.root / "system/cfg/graphics.ini", "[DX11]\nMAXIMUM_FRAME_LATENCY=2\n");
    struct Case {
        const char* page;
        const char* id;
        const char* value;
    } cases[] = {
        {"graphics", "ac:doc:video:VIDEO:FPS_CAP_MS", "7"},          // outside the choices
        {"graphics", "ac:doc:video:VIDEO:AASAMPLES", "3"},           // outside the choices
        {"graphics", "ac:doc:video:MIRROR:SIZE", "9999"},            // trimmed by the reader only
        {"graphics", "ac:doc:video:VIDEO:VSYNC", "0"},               // key missing: recommended
        {"graphics", "ac:sys:assetto_corsa:LOG:SUPPRESS", "1"},      // from the game folder
        {"graphics", "ac:sys:graphics:DX11:MAXIMUM_FRAME_LATENCY", "2"},
        {"graphics", "ac:sys:assetto_corsa:MIRRORS:FAR_PLANE", "400"},
        {"controls", "ac:doc:controls:STEER:FILTER_FF", ""},         // present but empty
        {"controls", "ac:doc:controls:STEER:FF_GAIN", "2.5"},        // above the range
        {"controls", "ac:doc:controls:HEADER:INPUT_METHOD", "X360"},
        {"controls", "ac:sys:assetto_corsa:SOFT_LOCK:ENABLED", "1"},
        {"audio", "ac:doc:audio:LEVELS:TYRES", "0.8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const SettingsPage page = build_settings_page(p, c.page);
        const SettingField* f = find_field(page, c.id);
        // A null pointer ends the whole test here, not just this case, so the line below never
        // dereferences it.
        ASSERT_TRUE(f);
        EXPECT_EQ(f->value, c.value);
    }
}

// The numbers pin the shape of each page: graphics has 26 fields, 17 marked Fps and 1 Drift, which
// leaves 8 with neither. A field added to a page needs its row changed here.
TEST(SettingsPage, BuiltInPagesShape) {
    const EditPaths p = fixture_paths();
    struct Case {
        const char* page;
        std::size_t groups, fields, fps, drift;
    } cases[] = {{"controls", 5, 27, 0, 9}, {"camera", 2, 6, 0, 1}, {"graphics", 5, 26, 17, 1}, {"audio", 1, 10, 0, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        const SettingsPage page = build_settings_page(p, c.page);
        EXPECT_EQ(page.id, c.page);
        EXPECT_FALSE(page.unavailable);
        EXPECT_EQ(page.groups.size(), c.groups);
        std::size_t fields = 0, fps = 0, drift = 0;
        for (const auto& g : page.groups) {
            EXPECT_FALSE(g.module);
            for (const auto& f : g.fields) {
                ++fields;
                // The default is optional, so it must be known to exist before the next line
                // dereferences it.
                ASSERT_TRUE(f.default_value);
                EXPECT_EQ(f.value, *f.default_value) << f.id;
                EXPECT_FALSE(f.visible_if);
                // Other kinds are passed over. RangeKind allows a missing step, but the built-in
                // pages must always give one.
                if (const auto* r = std::get_if<RangeKind>(&f.kind)) { EXPECT_TRUE(r->step) << f.id; }
                // An empty impact compares unequal to both values and adds 0, so a field counts in
                // one of the two sums at most.
                fps += f.impact == Impact::Fps;
                drift += f.impact == Impact::Drift;
            }
        }
        EXPECT_EQ(fields, c.fields);
        EXPECT_EQ(fps, c.fps);
        EXPECT_EQ(drift, c.drift);
    }
}

// The stored text is the frame time in milliseconds, 1000 / FPS with up to four decimals: 1000 /
// 144 gives 6.9444 and 1000 / 200 gives 5. The value 0 means no cap. The order of the options is
// checked as well.
TEST(SettingsPage, FrameRateCapOptions) {
    const std::vector<std::pair<std::string, std::string>> want = {
        {"0", "Unlimited"},      {"16.6667", "60 FPS"}, {"13.3333", "75 FPS"}, {"11.1111", "90 FPS"},
        {"10", "100 FPS"},       {"8.3333", "120 FPS"}, {"6.9444", "144 FPS"}, {"6.0606", "165 FPS"},
        {"5", "200 FPS"},        {"4.1667", "240 FPS"},
    };
    EXPECT_EQ(fps_cap_options(), want);
    const SettingsPage page = build_settings_page(fixture_paths(), "graphics");
    const SettingField* f = find_field(page, "ac:doc:video:VIDEO:FPS_CAP_MS");
    ASSERT_TRUE(f);
    EXPECT_EQ(std::get<ChoiceKind>(f->kind).options, want);
}

// Ids must match exactly, so a capital letter or a trailing space makes an unknown page. Such a
// page returns the id it was asked for, no groups and a null reason; a null `unavailable`
// therefore does not prove that the page exists.
TEST(SettingsPage, UnknownIdsAndPatchPagesWithoutThePatch) {
    const EditPaths p = fixture_paths();
    struct Case {
        const char* page;
        const char* json;
    } cases[] = {
        {"foo", R"({"id":"foo","groups":[],"unavailable":null})"},
        {"Audio", R"({"id":"Audio","groups":[],"unavailable":null})"},
        {"", R"({"id":"","groups":[],"unavailable":null})"},
        {"graphics ", R"({"id":"graphics ","groups":[],"unavailable":null})"},
        {"csp_all", R"({"id":"csp_all","groups":[],"unavailable":"Custom Shaders Patch is not installed."})"},
        {"csp_perf", R"({"id":"csp_perf","groups":[],"unavailable":"Custom Shaders Patch is not installed."})"},
        {"csp_drift", R"({"id":"csp_drift","groups":[],"unavailable":"Custom Shaders Patch is not installed."})"},
    };
    for (const auto& c : cases) EXPECT_EQ(settings_page_json(build_settings_page(p, c.page)), c.json) << c.page;
}

// Optional members that are not set must appear as null instead of being left out, and each kind
// writes its own set of members.
TEST(SettingsPageJson, OptionalMembersAndKinds) {
    SettingsPage page{"x", {}, "gone \"now\""};
    SettingGroup g{"g", "T", "d", "Mod", VisibleIf{"csp:m:S:K", std::nullopt}, {}};
    // The default is an empty text here and must come out as "", while the next field has no
    // default and gives null. The maximum checks the form of large numbers: 1e21, without a plus
    // sign.
    g.fields.push_back(SettingField{"csp:m:S:A", "A", std::nullopt, RangeKind{-1.5, 1e21, std::nullopt, "", true},
                                    "", "", VisibleIf{"csp:m:S:K", "2"}, std::nullopt});
    g.fields.push_back(SettingField{"csp:m:S:B", "B", "h", ScriptKind{"manifest.ini", "content/weather"}, "v",
                                    std::nullopt, std::nullopt, Impact::Fps});
    g.fields.push_back(
        SettingField{"csp:m:S:C", "C", std::nullopt, TextKind{}, "t", std::nullopt, std::nullopt, std::nullopt});
    g.fields.push_back(SettingField{"csp:m:S:D", "D", std::nullopt, ChoiceKind{}, "t", std::nullopt, std::nullopt,
                                    Impact::Drift});
    // The group is copied into the page, so its fields must be complete by now.
    page.groups.push_back(g);
    // This compares text, not parsed JSON, so the order of the members counts too.
    EXPECT_EQ(settings_page_json(page),
              R"({"id":"x","groups":[{"id":"g","title":"T","description":"d","module":"Mod",)"
              R"("visible_if":{"id":"csp:m:S:K","equals":null},"fields":[)"
              R"({"id":"csp:m:S:A","label":"A","help":null,"kind":{"type":"range","min":-1.5,"max":1e21,"step":null,)"
              R"("unit":"","percent":true},"value":"","default":"","visible_if":{"id":"csp:m:S:K","equals":"2"},"impact":null},)"
              R"({"id":"csp:m:S:B","label":"B","help":"h","kind":{"type":"script","file":"manifest.ini","dir":"content/weather"},)"
              R"("value":"v","default":null,"visible_if":null,"impact":"fps"},)"
              R"({"id":"csp:m:S:C","label":"C","help":null,"kind":{"type":"text"},"value":"t","default":null,"visible_if":null,"impact":null},)"
              R"({"id":"csp:m:S:D","label":"D","help":null,"kind":{"type":"choice","options":[]},"value":"t","default":null,"visible_if":null,"impact":"drift"}]}],)"
              R"("unavailable":"gone \"now\""})");
}
