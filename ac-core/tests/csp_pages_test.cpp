/*
 * Builds whole settings pages from patch files on disk and compares their groups and fields.
 * Descriptions go below the game root and the player's values below docs/cfg/extension, both
 * before build_settings_page is called. The page csp_all follows the modules in their sorted
 * order, while csp_perf and csp_drift pick named keys in an order of their own and mark them with
 * an impact. titles() and field_ids() flatten a page so that one comparison covers content and
 * order.
 */
#include <gtest/gtest.h>

#include "ac/core/settings/pages.hpp"
#include "csp_fixture.hpp"

using namespace ac::core;
namespace fs = std::filesystem;
using vyre::testing::read_text;
using vyre::testing::write_text;

namespace {

// Keeps the page order, so comparing the result checks the number of groups as well as their
// sequence.
std::vector<std::string> titles(const SettingsPage& page) {
    std::vector<std::string> out;
    for (const auto& g : page.groups) out.push_back(g.title);
    return out;
}

// An id reads csp:module:section:key, so a flat list still shows which group each field came from.
std::vector<std::string> field_ids(const SettingsPage& page) {
    std::vector<std::string> out;
    for (const auto& g : page.groups)
        for (const auto& f : g.fields) out.push_back(f.id);
    return out;
}

} // namespace

TEST(CspPages, AllOptionsOfEveryModule) {
    auto p = csp_fixture::make_paths();
    csp_fixture::install(p);
    // Overrides only QUALITY. DISTANCE is left out so that its default shows, and UNOFFERED has no
    // description to match.
    write_text(p.docs / "cfg/extension/grass_fx.ini", "[RENDERING]\nQUALITY=4\nUNOFFERED=1\n");
    const SettingsPage page = build_settings_page(p, "csp_all");
    EXPECT_FALSE(page.unavailable);
    // Modules by ORDER then name byte-wise: Lighting FX, grass_fx, particles_fx (all 0), Extra FX (5).
    EXPECT_EQ(titles(page), (std::vector<std::string>{"Performance", "Rendering", "Smoke", "Basic"}));
    // The EXPECT above lets the test go on after a mismatch, so the size is asserted before the
    // groups are indexed. The hidden section of Lighting FX and data_manifest.ini add no group.
    ASSERT_EQ(page.groups.size(), 4u);
    // The id is built from the file id, while the module shown is FULLNAME where there is one and
    // the file id otherwise.
    EXPECT_EQ(page.groups[1].id, "grass_fx:RENDERING");
    EXPECT_EQ(page.groups[1].module, std::optional<std::string>("grass_fx"));
    EXPECT_EQ(page.groups[0].module, std::optional<std::string>("Lighting FX"));
    // The parentheses in the section's title comment end up as the group's description.
    EXPECT_EQ(page.groups[2].description, "Sparks too");
    EXPECT_EQ(page.groups[3].module, std::optional<std::string>("Extra FX"));
    // This page shows every option without judging it: groups carry no visibility rule and fields
    // no impact.
    for (const auto& g : page.groups) {
        EXPECT_FALSE(g.visible_if);
        for (const auto& f : g.fields) EXPECT_FALSE(f.impact) << f.id;
    }
    // The player's value, else the description's default; a key only the player's file has is not shown.
    const auto& grass = page.groups[1].fields;
    ASSERT_EQ(grass.size(), 2u);
    EXPECT_EQ(grass[0].value, "4");
    EXPECT_EQ(grass[0].default_value, "2");
    EXPECT_EQ(grass[1].value, "80");
    // The annotation starts with its note and has no label, so the label comes from the key
    // DISTANCE.
    EXPECT_EQ(grass[1].label, "Distance");
    EXPECT_EQ(grass[1].help, "In metres");
}

TEST(CspPages, FilterPagesTitlesRowsAndImpact) {
    auto p = csp_fixture::make_paths();
    csp_fixture::install(p);
    // OTHER is offered by the module but not picked by the page, so it must not appear below. The
    // repeated JOYPAD_ASSIST tells whether the first section or a merged one is used: SECOND would
    // show up only if the second were read.
    csp_fixture::write_module(p, "gamepad_fx.ini",
                              "[ADVANCED_GAMEPADS]\nAUTODETECT = 1 ; Autodetect; 0 or 1\nOTHER = 1 ; Other; 0 or 1\n"
                              "ENABLED = 1 ; Enabled; 0 or 1\n"
                              "[JOYPAD_ASSIST]\n; Tweaks\nSTRENGTH = 0.5 ; Strength; from 0 to 1\n"
                              "[JOYPAD_ASSIST]\nSECOND = 1 ; Second; 0 or 1\n");
    // The section exists but lacks the picked keys, which must not leave an empty card.
    csp_fixture::write_module(p, "ffb_tweaks.ini", "[POSTPROCESSING]\nOTHER = 1 ; Other; 0 or 1\n");

    const SettingsPage perf = build_settings_page(p, "csp_perf");
    // General titles such as Basic get the module name in front, while Smoke stands alone. The
    // page has its own order: Extra FX comes first here although its ORDER of 5 puts it last on
    // csp_all.
    EXPECT_EQ(titles(perf), (std::vector<std::string>{"Extra FX · Basic", "Smoke",
                                                      "Lighting FX · Performance", "Grass FX · Rendering"}));
    // Only picked keys appear: DISTANCE is missing from the grass group and SMOKE gives just its
    // downscaling switch.
    EXPECT_EQ(field_ids(perf), (std::vector<std::string>{"csp:extra_fx:BASIC:ENABLED", "csp:extra_fx:BASIC:BRIGHTNESS",
                                                         "csp:particles_fx:SMOKE:USE_DOWNSCALING",
                                                         "csp:lighting_fx:PERFORMANCE:CARS_WITH_LIGHTS",
                                                         "csp:grass_fx:RENDERING:QUALITY"}));
    for (const auto& g : perf.groups)
        for (const auto& f : g.fields) EXPECT_EQ(f.impact, Impact::Fps) << f.id;

    const SettingsPage drift = build_settings_page(p, "csp_drift");
    // gamepad_fx has no FULLNAME: the generic title takes its id as a player reads it. The first of
    // two same-named sections is used; a row whose keys the section lacks gives no card.
    EXPECT_EQ(titles(drift), (std::vector<std::string>{"Advanced gamepads", "Gamepad FX · Tweaks", "Smoke"}));
    // The same SMOKE section gives other keys here than on csp_perf, so the choice is made per
    // page and key.
    EXPECT_EQ(field_ids(drift), (std::vector<std::string>{"csp:gamepad_fx:ADVANCED_GAMEPADS:AUTODETECT",
                                                          "csp:gamepad_fx:ADVANCED_GAMEPADS:ENABLED",
                                                          "csp:gamepad_fx:JOYPAD_ASSIST:STRENGTH",
                                                          "csp:particles_fx:SMOKE:ENABLED",
                                                          "csp:particles_fx:SMOKE:QUANTITY_SCALE",
                                                          "csp:particles_fx:SMOKE:LONG_LASTING_SMOKE"}));
    for (const auto& g : drift.groups)
        for (const auto& f : g.fields) EXPECT_EQ(f.impact, Impact::Drift) << f.id;
}

TEST(CspPages, UnavailableWithoutModules) {
    auto p = csp_fixture::make_paths();
    // The dll and the folder are both there, yet data_manifest.ini is not a module. An install
    // without modules gets the same text as no install.
    write_text(p.root / "dwrite.dll", "MZ");
    fs::create_directories(p.root / "extension/config");
    csp_fixture::write_module(p, "data_manifest.ini", "[S]\nX = 1 ; X\n");
    for (const char* id : {"csp_all", "csp_perf", "csp_drift"})
        EXPECT_EQ(build_settings_page(p, id).unavailable, "Custom Shaders Patch is not installed.") << id;

    // Installed with modules, but none that a filter row names: no groups, no unavailable text.
    csp_fixture::write_module(p, "unrelated.ini", "[S]\nX = 1 ; X\n");
    const SettingsPage page = build_settings_page(p, "csp_drift");
    EXPECT_TRUE(page.groups.empty());
    EXPECT_FALSE(page.unavailable);
}

TEST(CspPages, GoldenModuleJson) {
    auto p = csp_fixture::make_paths();
    write_text(p.root / "dwrite.dll", "MZ");
    // One section with each kind of control: a switch, a choice, a percent range with a step and a
    // plain text. Both forms of the visibility rule are included, with and without a value.
    csp_fixture::write_module(p, "neck.ini",
                              "[\xE2\x84\xB9]\nFULLNAME = Neck FX\n"
                              "[LOOKAHEAD]\n; Look ahead (into the corner)\n"
                              "ENABLED = 1 ; Enabled; 0 or 1\n"
                              "MODE = SMOOTH ; Mode (how it moves); SMOOTH, SHARP; only with ENABLED\n"
                              "AMOUNT = 0.5 ; Amount; from 0% to 100%, round to 0.05; visible with MODE = SHARP\n"
                              "NAME = ; Name\n");
    // Makes one value differ from its default, 0.8 against 0.5, while the other fields fall back
    // to theirs.
    write_text(p.docs / "cfg/extension/neck.ini", "[LOOKAHEAD]\nAMOUNT=0.8\n");
    // Compared as text, so a changed member order or spacing fails too. A wanted change in the
    // output needs the stored file updated with it.
    EXPECT_EQ(settings_page_json(build_settings_page(p, "csp_all")),
              read_text(fs::path(VYRE_TEST_DATA) / "settings/csp_all_neck.json"));
}
