/*
 * Checks listing, loading and saving controls presets in a temporary docs folder. Presets are .ini
 * files in the presets and savedsetups folders, the latter counted as the player's own. Loading
 * puts one in place of controls.ini after backing up the old file; saving writes controls.ini out
 * under a cleaned name. Launcher sections are filtered on the way, so the tests compare section
 * names in order, and they check that refused calls change nothing.
 */
#include "ac/core/controls/presets.hpp"
#include "ac/core/controls/reader.hpp"
#include "ac/core/ini.hpp"
#include "vyre/platform/text.hpp"
#include "vyre/testing/temp_home.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace ac::core;
using namespace ac::core::controls;
using vyre::testing::make_temp_dir;
using vyre::testing::read_text;
using vyre::testing::write_text;

namespace {
// Each call gets a new base folder without controls.ini or backups, which the checks for an absent
// backup depend on.
EditPaths make_paths() {
    const fs::path base = make_temp_dir("edit");
    return {base / "game", base / "docs", base / "app" / "backups"};
}

std::string listing(const fs::path& docs) {
    std::string out;
    for (const auto& p : find_controls_presets(docs))
        out += (p.user ? "*" : "") + p.name + "=" + vyre::testing::path_text(p.path.filename()) + ";";
    return out;
}
} // namespace

TEST(ControlsPresets, Listing) {
    const EditPaths p = make_paths();
    EXPECT_EQ(listing(p.docs), "");
    const fs::path dir = controllers_dir(p.docs);
    write_text(dir / "presets" / "a.ini", "");
    write_text(dir / "presets" / "Thrustmaster_T300.INI", "");
    // Shown names lose the extension, whatever its letter case, and get spaces for underscores.
    // "a" comes before "Thrustmaster T300", so capitals do not sort first.
    EXPECT_EQ(listing(p.docs), "a=a.ini;Thrustmaster T300=Thrustmaster_T300.INI;");

    write_text(dir / "savedsetups" / "b.ini", "");
    write_text(dir / "savedsetups" / "A.ini", "");
    write_text(dir / "savedsetups" / "My_Wheel.ini", "");
    write_text(dir / "savedsetups" / "My Wheel  2.ini", "");
    write_text(dir / "savedsetups" / ".ini", "");
    write_text(dir / "savedsetups" / "notes.txt", "");
    write_text(dir / "savedsetups" / "old.ini.bak", "");
    write_text(dir / "savedsetups" / "x.in", "");
    // Where the platform can make such a name it has to be left out of the list, so the expected
    // text is the same with and without this file.
    if (vyre::testing::kMakesNonUtf8Names) write_text(dir / "savedsetups" / "bad\xFF.ini", "");
    write_text(dir / "savedsetups" / vyre::platform::utf8_path("\xC3\x84rger.ini"), "");
    // This folder is listed because its name ends in .ini; refusing a folder is left to loading.
    fs::create_directories(dir / "savedsetups" / "folder.ini");
    EXPECT_EQ(listing(p.docs),
              "*A=A.ini;*b=b.ini;*folder=folder.ini;*My Wheel=My_Wheel.ini;*My Wheel  2=My Wheel  2.ini;"
              "*\xC3\x84rger=\xC3\x84rger.ini;a=a.ini;Thrustmaster T300=Thrustmaster_T300.INI;");
    const auto list = find_controls_presets(p.docs);
    EXPECT_EQ(dump_json(to_json(std::vector<ControlsPreset>{list.front()})),
              R"([{"name":"A","path":)" + dump_json(json(vyre::testing::path_text(dir / "savedsetups" / "A.ini"))) +
                  R"(,"user":true}])");
}

TEST(ControlsPresets, Loading) {
    const EditPaths p = make_paths();
    const fs::path dir = controllers_dir(p.docs);
    const fs::path ini = controls_ini_path(p.docs);
    const std::string mine = "[STEER]\r\nLOCK=900\r\n; mine\r\n";
    write_text(ini, mine);
    write_text(dir / "savedsetups" / "My_Wheel.ini",
               "[__LAUNCHER_MG]\nX=1\n[STEER]\nLOCK=540\n[__LAUNCHER_VIZIDO]\nPRESET_NAME=Old\nOTHER=1\n["
               "GEARUP]\nKEY=0x45\n");
    write_text(dir / "presets" / "plain.ini", "[STEER]\nLOCK=1080\n");
    fs::create_directories(dir / "presets" / "folder.ini");
    // The content is a valid preset, so a refusal must come from where the file lies.
    const fs::path outside = make_temp_dir("outside") / "evil.ini";
    write_text(outside, "[STEER]\nLOCK=40\n");
    // Where links cannot be made, link.ini is just a missing file and still has to be refused.
    if (vyre::testing::kMakesLinks) fs::create_symlink(outside, dir / "presets" / "link.ini");

    // The third path leads to a real preset but goes through "..", so a path is refused for how it
    // is written, even if it resolves to a good file.
    const fs::path refused[] = {
        ini,
        dir / "presets" / ".." / ".." / "controls.ini",
        dir / "presets" / ".." / "presets" / "plain.ini",
        fs::path("cfg/controllers/presets/plain.ini"),
        outside,
        dir / "presets" / "link.ini",
        dir / "presets" / "folder.ini",
        dir / "presets" / "missing.ini",
        dir / "presets",
    };
    for (const auto& r : refused) {
        auto got = load_controls_preset(p, r);
        ASSERT_FALSE(got) << r;
        EXPECT_EQ(got.error(), "not a controls preset") << r;
    }
    EXPECT_EQ(read_text(ini), mine);
    EXPECT_FALSE(fs::exists(p.backups));

    ASSERT_TRUE(load_controls_preset(p, dir / "savedsetups" / "My_Wheel.ini"));
    auto doc = read_ini(ini);
    ASSERT_TRUE(doc);
    std::string names;
    for (const auto& [n, s] : *doc)
        names += n + ",";
    // __LAUNCHER_MG is dropped. __LAUNCHER_VIZIDO stays and keeps OTHER, while its PRESET_NAME
    // changes from Old to the file name without extension, My_Wheel, underscore included.
    EXPECT_EQ(names, "STEER,__LAUNCHER_VIZIDO,GEARUP,");
    EXPECT_EQ(ini_get(*doc, "__LAUNCHER_VIZIDO", "PRESET_NAME"), "My_Wheel");
    EXPECT_EQ(ini_get(*doc, "__LAUNCHER_VIZIDO", "OTHER"), "1");
    EXPECT_EQ(read_text(p.backups / "doc_controls.ini"), mine);

    ASSERT_TRUE(load_controls_preset(p, dir / "presets" / "plain.ini"));
    doc = read_ini(ini);
    names.clear();
    for (const auto& [n, s] : *doc)
        names += n + ",";
    // plain.ini has no __LAUNCHER_VIZIDO, so loading adds the section at the end. GEARUP is gone
    // because a load replaces the old settings and does not merge with them.
    EXPECT_EQ(names, "STEER,__LAUNCHER_VIZIDO,");
    EXPECT_EQ(ini_get(*doc, "STEER", "LOCK"), "1080");
    // The backup is the player's first file, not replaced by the second load.
    EXPECT_EQ(read_text(p.backups / "doc_controls.ini"), mine);
}

TEST(ControlsPresets, Saving) {
    struct Case {
        const char* typed;
        const char* file;
    } cases[] = {
        {"  My/Wheel: 2 ", "My_Wheel_ 2.ini"},
        {"!!!", "___.ini"},
        {"\xC3\x84rger \xD0\x96", "\xC3\x84rger \xD0\x96.ini"},
        {"a.b\\c", "a_b_c.ini"},
        {"(GT3) Wheel-2_x", "(GT3) Wheel-2_x.ini"},
        {"\xE2\x85\xA0 \xC2\xBD", "\xE2\x85\xA0 \xC2\xBD.ini"}, // Nl and No numbers
    };
    for (const auto& k : cases)
        EXPECT_EQ(clean_preset_name(k.typed) + ".ini", k.file) << k.typed;
    EXPECT_EQ(clean_preset_name(" \t\xC2\xA0 "), "");
    EXPECT_EQ(clean_preset_name(""), "");
    EXPECT_EQ(clean_preset_name("/ "), "_");

    const EditPaths p = make_paths();
    const fs::path saved = controllers_dir(p.docs) / "savedsetups";
    EXPECT_EQ(save_controls_preset(p.docs, "   ").error(), "Enter a preset name.");
    // A blank name is refused before the folder is made.
    EXPECT_FALSE(fs::exists(saved));

    // Without controls.ini: an empty preset.
    ASSERT_TRUE(save_controls_preset(p.docs, "Empty"));
    EXPECT_EQ(read_text(saved / "Empty.ini"), "");

    write_text(
        controls_ini_path(p.docs),
        "[STEER]\nLOCK=900\n[__LAUNCHER_VIZIDO]\nPRESET_NAME=x\n[__LAUNCHER_MG]\nA=1\n[GEARUP]\nKEY=0x45\n");
    ASSERT_TRUE(save_controls_preset(p.docs, "  My/Wheel: 2 "));
    auto doc = read_ini(saved / "My_Wheel_ 2.ini");
    ASSERT_TRUE(doc);
    std::string names;
    for (const auto& [n, s] : *doc)
        names += n + ",";
    // Unlike loading, saving drops both launcher sections.
    EXPECT_EQ(names, "STEER,GEARUP,");
    // Saved again under the same name: one file with the second save.
    write_text(controls_ini_path(p.docs), "[STEER]\nLOCK=720\n");
    ASSERT_TRUE(save_controls_preset(p.docs, "My/Wheel: 2"));
    EXPECT_EQ(ini_get(*read_ini(saved / "My_Wheel_ 2.ini"), "STEER", "LOCK"), "720");
    // The underscore and the space after it both show as spaces, hence the two spaces in the shown
    // name.
    EXPECT_EQ(listing(p.docs), "*Empty=Empty.ini;*My Wheel  2=My_Wheel_ 2.ini;");
    // controls.ini itself is neither changed nor backed up.
    EXPECT_EQ(read_text(controls_ini_path(p.docs)), "[STEER]\nLOCK=720\n");
    EXPECT_FALSE(fs::exists(p.backups));

    // The folder cannot be made.
    const EditPaths q = make_paths();
    // A plain file takes the place of the controllers folder, so savedsetups cannot be made under
    // it. The error names the savedsetups path, not the file in the way.
    write_text(controllers_dir(q.docs), "a file");
    auto r = save_controls_preset(q.docs, "x");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("I/O error at " + vyre::testing::path_text((controllers_dir(q.docs) / "savedsetups"))))
        << r.error();
}
