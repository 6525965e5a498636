/*
 * Checks how a colon-separated setting id leads to a value. parse_setting_id turns the text into
 * either a game file setting or a patch setting, setting_file and setting_backup_name derive file
 * names from that result, and read_setting_value goes the whole way from id to text on disk. Patch
 * ids may fall back to a map of defaults, game ids may not. File names are matched without regard
 * to letter case, section and key names exactly.
 */
#include "ac/core/settings/setting_id.hpp"

#include <gtest/gtest.h>

#include "vyre/testing/temp_home.hpp"

using namespace ac::core;
namespace fs = std::filesystem;
using vyre::testing::make_temp_dir;
using vyre::testing::write_text;

namespace {

// The three folders are named but not created, so a test starts with no files and writes just
// those it needs. Their order is game root, documents, backups.
EditPaths fixture_paths() {
    fs::path base = make_temp_dir("edit");
    return {base / "game", base / "docs", base / "backups"};
}

} // namespace

// An ac: id has five pieces, prefix, scope, file, section and key, where doc leads below the
// documents folder and sys below the game root. A csp: id has exactly four, so a further colon is
// refused there. Prefix and scope must be lower case.
TEST(SettingId, ParsesFormsAndRefusesTheRest) {
    const EditPaths p{"/g", "/d", "/b"};
    // The defaults let a refused row give just its id. File and module names that are empty or
    // hold a dot, a slash, a backslash or a line break are refused: "../video" would otherwise
    // lead out of the cfg folder.
    struct Case {
        const char* id;
        enum { None, Game, Csp } kind;
        const char* path = ""; // game file
        const char* backup = "";
        const char* module = "";
        const char* section = "";
        const char* key = "";
    } cases[] = {
        {"ac:doc:video:VIDEO:VSYNC", Case::Game, "/d/cfg/video.ini", "doc_video.ini", "", "VIDEO", "VSYNC"},
        {"ac:sys:assetto_corsa:LOG:SUPPRESS", Case::Game, "/g/system/cfg/assetto_corsa.ini", "sys_assetto_corsa.ini",
         "", "LOG", "SUPPRESS"},
        {"csp:grass_fx:RENDERING:QUALITY", Case::Csp, "", "csp_grass_fx.ini", "grass_fx", "RENDERING", "QUALITY"},
        // The fifth piece keeps further colons.
        {"ac:doc:video:VIDEO:VSYNC:extra", Case::Game, "/d/cfg/video.ini", "doc_video.ini", "", "VIDEO", "VSYNC:extra"},
        // An empty section is any text too.
        {"ac:doc:video::VSYNC", Case::Game, "/d/cfg/video.ini", "doc_video.ini", "", "", "VSYNC"},
        // An empty key names no setting (writing it would add a line "=value").
        {"ac:doc:video::", Case::None},
        {"ac:doc:video:VIDEO:", Case::None},
        {"csp:grass_fx:RENDERING:", Case::None},
        {"csp:grass_fx:RENDERING:QUALITY:extra", Case::None},
        {"csp:grass_fx:RENDERING", Case::None},
        {"ac:doc:video:VIDEO", Case::None},
        {"ac:cfg:video:VIDEO:VSYNC", Case::None},
        {"AC:doc:video:VIDEO:VSYNC", Case::None},
        {"ac:DOC:video:VIDEO:VSYNC", Case::None},
        {"Csp:grass_fx:RENDERING:QUALITY", Case::None},
        {"ac:doc:../video:VIDEO:VSYNC", Case::None},
        {"ac:doc:video.ini:VIDEO:VSYNC", Case::None},
        {"ac:sys:..\\x:VIDEO:VSYNC", Case::None},
        {"csp:a/b:S:K", Case::None},
        {"ac:doc::VIDEO:VSYNC", Case::None},
        {"csp::S:K", Case::None},
        {"csp:gr\nass:S:K", Case::None},
        {"", Case::None},
        {"video", Case::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto t = parse_setting_id(p, c.id);
        if (c.kind == Case::None) {
            EXPECT_FALSE(t);
            continue;
        }
        ASSERT_TRUE(t);
        // The backup name joins doc, sys or csp with the file name, so files of the same name from
        // different places do not share a backup.
        EXPECT_EQ(setting_backup_name(*t), c.backup);
        if (c.kind == Case::Game) {
            // std::get throws if the id was parsed into the other alternative, which fails the
            // test.
            const auto& g = std::get<GameFileSetting>(*t);
            EXPECT_EQ(g.path, fs::path(c.path));
            EXPECT_EQ(g.section, c.section);
            EXPECT_EQ(g.key, c.key);
        } else {
            const auto& s = std::get<CspSetting>(*t);
            EXPECT_EQ(s.module, c.module);
            EXPECT_EQ(s.section, c.section);
            EXPECT_EQ(s.key, c.key);
            // The single Csp row uses grass_fx, so its file is spelled out; a row with another
            // module needs its own expected path.
            EXPECT_EQ(setting_file(p, *t), fs::path("/d/cfg/extension/grass_fx.ini"));
        }
    }
}

TEST(SettingId, ReadRules) {
    const EditPaths p = fixture_paths();
    write_text(p.docs / "cfg/video.ini", "[VIDEO]\nVSYNC=1\nEMPTY=\n");
    write_text(p.root / "system/cfg/assetto_corsa.ini", "[LOG]\nSUPPRESS = 0\n");
    write_text(p.docs / "cfg/extension/grass_fx.ini", "[RENDERING]\nQUALITY=4\n");
    // The map holds an ac: entry on purpose, to show that it is not consulted for game files.
    // QUALITY is 2 here and 4 in the player's file, so the result tells which source answered.
    const CspDefaults defaults = {{"csp:grass_fx:RENDERING:QUALITY", "2"},
                                  {"csp:grass_fx:RENDERING:DISTANCE", "80"},
                                  {"csp:lighting_fx:PERFORMANCE:CARS", "5"},
                                  {"ac:doc:video:VIDEO:FULLSCREEN", "1"}};
    // EMPTY must read as an empty string, not as none: a key without text is still present. Spaces
    // around the value go, so "SUPPRESS = 0" reads as 0.
    struct Case {
        const char* id;
        const CspDefaults* defaults;
        std::optional<std::string> want;
    } cases[] = {
        {"ac:doc:video:VIDEO:VSYNC", &defaults, "1"},
        {"ac:doc:video:VIDEO:EMPTY", &defaults, ""},
        {"ac:sys:assetto_corsa:LOG:SUPPRESS", &defaults, "0"},
        // ac: identifiers never fall back to a default, even one the map holds.
        {"ac:doc:video:VIDEO:FULLSCREEN", &defaults, std::nullopt},
        {"ac:doc:video:OTHER:VSYNC", &defaults, std::nullopt},
        {"ac:doc:camera_onboard:MODE:FOV", &defaults, std::nullopt},
        {"ac:doc:video:video:vsync", &defaults, std::nullopt}, // lookups are case-sensitive
        // csp: the player's file first, then the patch default, else none.
        {"csp:grass_fx:RENDERING:QUALITY", &defaults, "4"},
        {"csp:grass_fx:RENDERING:DISTANCE", &defaults, "80"},
        {"csp:lighting_fx:PERFORMANCE:CARS", &defaults, "5"},
        {"csp:grass_fx:RENDERING:DISTANCE", nullptr, std::nullopt},
        {"not an id", &defaults, std::nullopt},
    };
    // Stands in for a null map pointer, since read_setting_value is given a map in either case.
    const CspDefaults empty;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(read_setting_value(p, c.id, c.defaults ? *c.defaults : empty), c.want);
    }

    // An unreadable file (a folder in its place) reads as none; a csp: one falls back to its default.
    fs::create_directories(p.docs / "cfg/audio.ini");
    // This module has a default in the map, whereas the audio setting has none to fall back on.
    fs::create_directories(p.docs / "cfg/extension/lighting_fx.ini");
    EXPECT_EQ(read_setting_value(p, "ac:doc:audio:LEVELS:MASTER", defaults), std::nullopt);
    EXPECT_EQ(read_setting_value(p, "csp:lighting_fx:PERFORMANCE:CARS", defaults), "5");
}

TEST(SettingId, GameFilesFoundWithoutRegardToCase) {
    const EditPaths p = fixture_paths();
    write_text(p.docs / "cfg/Video.INI", "[VIDEO]\nVSYNC=1\n");
    write_text(p.root / "System/CFG/assetto_corsa.ini", "[LOG]\nSUPPRESS=1\n");
    // Has to be read before the second video file is written below, while Video.INI is the one
    // match.
    EXPECT_EQ(read_setting_value(p, "ac:doc:video:VIDEO:VSYNC", {}), "1");
    EXPECT_EQ(read_setting_value(p, "ac:sys:assetto_corsa:LOG:SUPPRESS", {}), "1");
    // The exact spelling wins when both exist; without any match the spelled path is kept.
    write_text(p.docs / "cfg/video.ini", "[VIDEO]\nVSYNC=0\n");
    using vyre::testing::path_key;
    EXPECT_EQ(path_key(find_game_file(p.docs / "cfg/video.ini")), path_key(p.docs / "cfg/video.ini"));
    EXPECT_EQ(path_key(find_game_file(p.docs / "cfg/audio.ini")), path_key(p.docs / "cfg/audio.ini"));
    // The folders are matched even though graphics.ini does not exist: system/cfg becomes
    // System/CFG and the missing last name is kept as spelled.
    EXPECT_EQ(path_key(find_game_file(p.root / "system/cfg/graphics.ini")), path_key(p.root / "System/CFG/graphics.ini"));
}
