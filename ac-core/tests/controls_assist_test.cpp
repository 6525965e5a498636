#include "ac/core/controls/assist.hpp"
#include "ac/core/controls/conflicts.hpp"
#include "ac/core/controls/reader.hpp"
#include "ac/core/ini.hpp"
#include "vyre/testing/temp_home.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>

namespace fs = std::filesystem;
using namespace ac::core;
using namespace ac::core::controls;
using vyre::testing::make_temp_dir;
using vyre::testing::read_text;
using vyre::testing::write_text;

namespace {
fs::path game(bool with_patch) {
    const fs::path root = make_temp_dir("game");
    if (with_patch) {
        write_text(root / "dwrite.dll", "MZ");
        fs::create_directories(root / "extension");
    }
    return root;
}

std::uint32_t be32(std::string_view s, std::size_t at) {
    auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

int run(const std::string& cmd) {
    int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
} // namespace

TEST(ControlsAssist, BuiltInFiles) {
    const std::string_view m = assist_manifest();
    EXPECT_EQ(m.size(), 549u);
    EXPECT_EQ(std::count(m.begin(), m.end(), '\n'), 19);
    EXPECT_EQ(m.find('\r'), std::string_view::npos);
    EXPECT_NE(m.find("\n\n[WINDOW_...]\nID = main\n"), std::string_view::npos);
    EXPECT_TRUE(m.ends_with("SIZE = 300, 150\n"));

    const std::string_view png = assist_icon_png();
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(be32(png, 16), 64u);
    EXPECT_EQ(be32(png, 20), 64u);
    EXPECT_EQ(png[24], 8); // bits per channel
    EXPECT_EQ(png[25], 6); // RGBA
    EXPECT_EQ(png[28], 0); // not interlaced
    EXPECT_TRUE(png.ends_with(std::string_view("IEND\xAE\x42\x60\x82", 8)));

    const std::string_view lua = assist_script();
    EXPECT_TRUE(lua.starts_with("-- Vyre Assist: keyboard helpers"));
    EXPECT_NE(lua.find("edits to it are overwritten"), std::string_view::npos);
}

// The script itself, run by LuaJIT: its syntax, and its behaviour against a stand-in for the
// patch's facilities.
TEST(ControlsAssist, ScriptUnderLuaJit) {
    if (run("command -v luajit >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "luajit is not installed";
    const fs::path dir = make_temp_dir("lua");
    write_text(dir / "vyre_assist.lua", assist_script());
    EXPECT_EQ(run("luajit -bl '" + (dir / "vyre_assist.lua").string() + "' >/dev/null"), 0);
    const fs::path stub = fs::path(VYRE_TEST_DATA) / "assist" / "stub_check.lua";
    EXPECT_EQ(run("luajit '" + stub.string() + "' '" + (dir / "vyre_assist.lua").string() + "' '" +
                  dir.string() + "'"),
              0);
}

TEST(ControlsAssist, Install) {
    const fs::path plain = game(false);
    ASSERT_TRUE(install_assist_app(plain, true));
    EXPECT_FALSE(fs::exists(plain / "apps"));

    const fs::path root = game(true);
    const fs::path dir = assist_app_dir(root);
    ASSERT_TRUE(install_assist_app(root, true));
    EXPECT_EQ(read_text(dir / "manifest.ini"), assist_manifest());
    EXPECT_EQ(read_text(dir / "vyre_assist.lua"), assist_script());
    EXPECT_EQ(read_text(dir / "icon.png"), assist_icon_png());
    EXPECT_EQ(read_text(dir / "settings.json"), R"({"helpers":true})");

    // Unchanged files stay as they are; settings.json is written every time; a changed byte is
    // put right.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
    for (const char* f : {"manifest.ini", "vyre_assist.lua", "icon.png", "settings.json"})
        fs::last_write_time(dir / f, old);
    std::string lua = read_text(dir / "vyre_assist.lua");
    lua[10] = 'X';
    write_text(dir / "vyre_assist.lua", lua);
    fs::last_write_time(dir / "vyre_assist.lua", old);
    ASSERT_TRUE(install_assist_app(root, false));
    EXPECT_EQ(fs::last_write_time(dir / "manifest.ini"), old);
    EXPECT_EQ(fs::last_write_time(dir / "icon.png"), old);
    EXPECT_NE(fs::last_write_time(dir / "vyre_assist.lua"), old);
    EXPECT_NE(fs::last_write_time(dir / "settings.json"), old);
    EXPECT_EQ(read_text(dir / "vyre_assist.lua"), assist_script());
    EXPECT_EQ(read_text(dir / "settings.json"), R"({"helpers":false})");

    // A file where the folder should be.
    const fs::path blocked = game(true);
    write_text(blocked / "apps" / "lua", "not a folder");
    auto r = install_assist_app(blocked, true);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
}

TEST(ControlsAssist, KeyBindings) {
    const fs::path base = make_temp_dir("edit");
    const EditPaths p{base / "game", base / "docs", base / "backups"};
    const fs::path ini = controls_ini_path(p.docs);

    // No controls.ini: the ten sections, each with its five keys, and the marker of a missing file.
    ASSERT_EQ(ensure_assist_key_bindings(p), true);
    auto doc = read_ini(ini);
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->size(), 10u);
    EXPECT_EQ(doc->entries()[0].first, "vyre.assist/Handbrake");
    EXPECT_EQ(doc->entries()[9].first, "vyre.assist/Neutral");
    std::string keys;
    for (const auto& [k, v] : *ini_section(*doc, "vyre.assist/Reverse"))
        keys += k + "=" + v + ";";
    EXPECT_EQ(keys, "JOY=-1;KEY=0x52;KEY_MODIFICATOR=;BUTTON=-1;BUTTON_MODIFICATOR=-1;");
    EXPECT_EQ(ini_get(*doc, "vyre.assist/Handbrake", "KEY"), "0x20");
    EXPECT_TRUE(fs::exists(p.backups / "doc_controls.ini.absent"));
    // The reader sees the keys.
    const Controls c = read_controls(p.docs, {});
    EXPECT_EQ(c.buttons[26].id, "vyre.assist/Gear 1");
    EXPECT_EQ(c.buttons[26].key, 0x31u);

    // All ten present, whatever they hold: nothing written, nothing backed up.
    const EditPaths q{base / "game", base / "docs2", base / "backups2"};
    std::string all;
    for (const auto& b : kAssistBindings)
        all += "[" + std::string(b.section) + "]\nX=1\n";
    write_text(controls_ini_path(q.docs), all);
    ASSERT_EQ(ensure_assist_key_bindings(q), false);
    EXPECT_EQ(read_text(controls_ini_path(q.docs)), all);
    EXPECT_FALSE(fs::exists(q.backups));

    // One of them changed by the player: kept; the nine others appended after the last section.
    const EditPaths r{base / "game", base / "docs3", base / "backups3"};
    const std::string mine = "[vyre.assist/Gear 3]\r\nKEY=0x47\r\n[GEARUP]\r\nKEY=0x45\r\n";
    write_text(controls_ini_path(r.docs), mine);
    ASSERT_EQ(ensure_assist_key_bindings(r), true);
    doc = read_ini(controls_ini_path(r.docs));
    ASSERT_EQ(doc->size(), 11u);
    EXPECT_EQ(doc->entries()[1].first, "GEARUP");
    EXPECT_EQ(doc->entries()[2].first, "vyre.assist/Handbrake");
    EXPECT_EQ(ini_get(*doc, "vyre.assist/Gear 3", "KEY"), "0x47");
    EXPECT_EQ(read_text(r.backups / "doc_controls.ini"), mine);

    // A controls.ini that cannot be read: a failure, nothing written.
    const EditPaths u{base / "game", base / "docs4", base / "backups4"};
    fs::create_directories(controls_ini_path(u.docs));
    EXPECT_FALSE(ensure_assist_key_bindings(u));
    EXPECT_FALSE(fs::exists(u.backups));
}

// Players' files already use some of the default keys (wheel presets put GEARUP on Space): such an
// assist is added unbound rather than onto a key that would then do two things at once.
TEST(ControlsAssist, DefaultKeysNeverCollideWithTheFile) {
    const std::string preset = read_text(fs::path(VYRE_TEST_DATA) / "controls" / "gamepad_preset.ini");
    struct Case {
        const char* label;
        std::string file;
        const char* keys; // KEY of the ten assist sections, in table order
    } cases[] = {
        {"a wheel preset with GEARUP on Space: the handbrake assist stays unbound", preset,
         "-1 0x31 0x32 0x33 0x34 0x35 0x36 0x37 0x52 0x30"},
        {"Ctrl+Space is another input than Space",
         "; shift up on Ctrl+Space\r\n[GEARUP]\r\nJOY=-1\r\nKEY=0x20\r\nKEY_MODIFICATOR=17\r\n",
         "0x20 0x31 0x32 0x33 0x34 0x35 0x36 0x37 0x52 0x30"},
        {"camera on 1, R for the horn; ABS counts Ctrl, so 2 stays free",
         "[HEADER]\r\nINPUT_METHOD=KEYBOARD\r\n[ACTION_CHANGE_CAMERA]\r\nKEY=0x31 ; number row\r\n"
         "[ACTION_HORN]\r\nKEY=82\r\n[ABS]\r\nKEY=0x32\r\n",
         "0x20 -1 0x32 0x33 0x34 0x35 0x36 0x37 -1 0x30"},
        {"the player's own Gear 1 on Space, the handbrake assist deleted",
         "[vyre.assist/Gear 1]\r\nJOY=-1\r\nKEY=0x20\r\n", "-1 0x20 0x32 0x33 0x34 0x35 0x36 0x37 0x52 0x30"},
        {"wheel mode: the keyboard-driving keys are not in use",
         "[HEADER]\r\nINPUT_METHOD=WHEEL\r\n[KEYBOARD]\r\nGAS=0x52\r\nBRAKE=0x20\r\n",
         "0x20 0x31 0x32 0x33 0x34 0x35 0x36 0x37 0x52 0x30"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.label);
        const fs::path base = make_temp_dir("edit");
        const EditPaths p{base / "game", base / "docs", base / "backups"};
        write_text(controls_ini_path(p.docs), k.file);
        ASSERT_EQ(ensure_assist_key_bindings(p), true);
        auto doc = read_ini(controls_ini_path(p.docs));
        ASSERT_TRUE(doc);
        std::string keys;
        for (const auto& b : kAssistBindings)
            keys += (keys.empty() ? "" : " ") + ini_get(*doc, b.section, "KEY").value_or("?");
        EXPECT_EQ(keys, k.keys);
        // Nothing the program added collides, and the Buttons tab shows the assist unbound.
        for (const auto& c : find_binding_conflicts(p.docs))
            for (const auto& a : c.actions)
                EXPECT_FALSE(a.starts_with("vyre.assist/")) << c.input;
        const Controls c = read_controls(p.docs, {});
        EXPECT_EQ(c.buttons[25].id, "vyre.assist/Handbrake");
        EXPECT_EQ(c.buttons[25].key.has_value(), std::string_view(k.keys).substr(0, 2) != "-1");
        // The file itself keeps its comments and line ends.
        EXPECT_TRUE(read_text(controls_ini_path(p.docs)).starts_with(k.file));
        // Run again: nothing more to add, even for the unbound one.
        EXPECT_EQ(ensure_assist_key_bindings(p), false);
    }
}
