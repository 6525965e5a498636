/*
 * Checks when a game folder counts as patched and how the description files in extension/config
 * become modules, sections and options. Each test builds its own folder tree through make_paths.
 * Detection and listing work on files on disk, while the parsing tests hand text straight to
 * parse_csp_module. That function still needs the game root, because a script option is turned
 * into a choice by listing folders below it.
 */
#include "ac/core/csp/modules.hpp"

#include <gtest/gtest.h>

#include "csp_fixture.hpp"

using namespace ac::core;
namespace fs = std::filesystem;
using vyre::testing::write_text;

TEST(CspDetection, NeedsTheDllFileAndTheExtensionFolder) {
    struct Case {
        bool dll_file, dll_folder, extension;
        bool want;
    } cases[] = {
        {true, false, true, true},
        {true, false, false, false}, // dll without extension
        {false, true, true, false},  // dwrite.dll is a folder
        {false, false, true, false},
    };
    for (const auto& c : cases) {
        // A fresh tree for each row keeps the files of one row from satisfying the next.
        auto p = csp_fixture::make_paths();
        if (c.dll_file) write_text(p.root / "dwrite.dll", "MZ");
        // A folder of the right name must not count, so a plain check for existence would fail
        // this row.
        if (c.dll_folder) fs::create_directories(p.root / "dwrite.dll");
        if (c.extension) fs::create_directories(p.root / "extension");
        // The three flags print as digits in column order, so 011 is the row with the folder and
        // the extension.
        EXPECT_EQ(csp_installed(p.root), c.want) << c.dll_file << c.dll_folder << c.extension;
    }
    // A root that does not exist gives false and no exception.
    EXPECT_FALSE(csp_installed("/nonexistent/game"));
}

TEST(CspModules, ListingNamesOrderAndSkippedFiles) {
    auto p = csp_fixture::make_paths();
    // The smallest text that makes a module: one section with one annotated option. The skipped
    // files below use it too, so only their names can be the reason they are missing.
    const char* option = "[S]\nX = 1 ; X\n";
    // The extension matches in any case, but it must end the name and have a stem before it:
    // gui.ini.bak and .ini are skipped. data_manifest.ini is left out by name, while Data_x.ini is
    // listed.
    csp_fixture::write_module(p, "gui.INI", option);
    csp_fixture::write_module(p, "gui.ini.bak", option);
    csp_fixture::write_module(p, "data_manifest.ini", option);
    csp_fixture::write_module(p, "Data_x.ini", option);
    csp_fixture::write_module(p, ".ini", option);
    // Without an annotation behind X there is no option, and a file without options is no module.
    csp_fixture::write_module(p, "noopt.ini", "[S]\nX = 1\n");
    csp_fixture::write_module(p, "beta.ini", "[\xE2\x84\xB9]\nFULLNAME = Beta\n[S]\nX = 1 ; X\n");
    csp_fixture::write_module(p, "alpha.ini", "[\xE2\x84\xB9]\nFULLNAME = alpha\n[S]\nX = 1 ; X\n");
    csp_fixture::write_module(p, "first.ini", "[\xE2\x84\xB9]\nORDER = -5\n[S]\nX = 1 ; X\n");
    // A fraction is not taken as an order. The module counts as 0, which puts Zed before alpha and
    // gui.
    csp_fixture::write_module(p, "frac.ini", "[\xE2\x84\xB9]\nORDER = 1.5\nFULLNAME = Zed\n[S]\nX = 1 ; X\n");
    csp_fixture::write_module(p, "late.ini", "[\xE2\x84\xB9]\nORDER = +3\n[S]\nX = 1 ; X\n");
    // A folder with a matching name must be passed over and not opened as a file.
    fs::create_directories(p.root / "extension/config/folder.ini");

    // The id is the file name without its extension. The name is FULLNAME, or the id where that is
    // missing, as for gui.
    std::vector<std::string> ids, names;
    for (const auto& m : list_csp_modules(p.root)) {
        ids.push_back(m.id);
        names.push_back(m.name);
    }
    // ORDER first, then the name byte-wise (capitals before small letters).
    EXPECT_EQ(ids, (std::vector<std::string>{"first", "beta", "Data_x", "frac", "alpha", "gui", "late"}));
    EXPECT_EQ(names, (std::vector<std::string>{"first", "Beta", "Data_x", "Zed", "alpha", "gui", "late"}));
    // A root without the folder gives an empty list and no error.
    EXPECT_TRUE(list_csp_modules(p.root / "missing").empty());
}

TEST(CspModules, SectionsTitlesAndOptionLines) {
    auto p = csp_fixture::make_paths();
    // One text holds the cases together, with both kinds of line ending in BASIC. Lines before the
    // first section are ignored, and the information section fills the module's own fields without
    // becoming a section.
    auto m = parse_csp_module(p.root,
                              "; before any section\n"
                              "KEY = 1 ; ignored\n"
                              "[\xE2\x84\xB9]\n"
                              "FULLNAME = Test module\n"
                              "SHORT_DESCRIPTION = Short\n"
                              "DESCRIPTION = Long\n"
                              "UNKNOWN = x\n"
                              "[BASIC]\r\n"
                              "\r\n"
                              "; Basic settings (advanced users)\r\n"
                              "ENABLED = 1 ; Enabled\r\n"
                              "ENABLED = 0 ; Enabled again; 0 or 1\n"
                              "; a later comment does not count\n"
                              "NOANNOT = 1\n"
                              "enabled = 1 ; Enabled\n"
                              "__HINT = 1 ; Hint\n"
                              "EMPTY = 1 ;\n"
                              "SIZE = 1024 ; Size ; from 256 to 4096\n"
                              "[TWEAKS]\n"
                              "; ENABLED = 1\n"
                              "LEVEL = 2 ; Level; 1 or 2 or 3\n"
                              "[GONE]\n"
                              "; HIDDEN\n"
                              "X = 1 ; X\n"
                              "[EMPTY_SECTION]\n"
                              "X = 1\n"
                              "[TWEAKS]\n"
                              "ANOTHER = 1 ; Another\n"
                              "[DROPPED]\n"
                              "X = 1 ; X; 0 or 1; hidden\n",
                              "test");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->name, "Test module");
    EXPECT_EQ(m->short_description, "Short");
    EXPECT_EQ(m->description, "Long");
    // No ORDER line means order 0.
    EXPECT_EQ(m->order, 0);
    // BASIC and the two TWEAKS remain. GONE is hidden by its comment, EMPTY_SECTION has no
    // annotated option, and DROPPED loses its only option to the hidden mark, which removes the
    // section as well.
    ASSERT_EQ(m->sections.size(), 3u);

    const auto& basic = m->sections[0];
    EXPECT_EQ(basic.name, "BASIC");
    // The first comment below the header is the title, even after a blank line, and its
    // parentheses become the note.
    EXPECT_EQ(basic.title, "Basic settings");
    EXPECT_EQ(basic.note, "Advanced users");
    // Of the eight key lines three survive: both ENABLED lines and SIZE. NOANNOT has no
    // annotation, EMPTY a blank one, and the keys enabled and __HINT are not accepted.
    ASSERT_EQ(basic.options.size(), 3u);
    EXPECT_EQ(basic.options[0].key, "ENABLED");
    EXPECT_EQ(basic.options[0].default_value, "1");
    EXPECT_EQ(basic.options[1].key, "ENABLED"); // repeated keys stay separate options
    EXPECT_EQ(basic.options[1].label, "Enabled again");
    EXPECT_EQ(basic.options[2].key, "SIZE");
    EXPECT_EQ(basic.options[2].default_value, "1024");
    EXPECT_EQ(basic.options[2].section, "BASIC");

    // A commented-out option is no title; repeated sections are not merged.
    EXPECT_EQ(m->sections[1].name, "TWEAKS");
    // With no title comment the section name is made readable, so TWEAKS becomes "Tweaks".
    EXPECT_EQ(m->sections[1].title, "Tweaks");
    EXPECT_FALSE(m->sections[1].note);
    EXPECT_EQ(m->sections[1].options.at(0).key, "LEVEL");
    EXPECT_EQ(m->sections[2].name, "TWEAKS");
    EXPECT_EQ(m->sections[2].options.at(0).key, "ANOTHER");

    // Text without a single option gives no module, even when the information section names one.
    EXPECT_FALSE(parse_csp_module(p.root, "[S]\nX = 1\n", "none"));
    EXPECT_FALSE(parse_csp_module(p.root, "", "none"));
    EXPECT_FALSE(parse_csp_module(p.root, "[\xE2\x84\xB9]\nFULLNAME = x\n", "none"));
}

TEST(CspModules, ScriptOptionsListSubFoldersInsideTheGameFolder) {
    auto p = csp_fixture::make_paths();
    // Only storm and rain can be found: fog lacks the wanted file and loose.txt is not a folder.
    write_text(p.root / "content/weather/storm/manifest.ini", "");
    write_text(p.root / "content/weather/rain/manifest.ini", "");
    write_text(p.root / "content/weather/fog/other.ini", "");
    write_text(p.root / "content/weather/loose.txt", "");
    // Lies outside the game root and holds a folder with the wanted file, so following a link
    // there would turn up a choice named x.
    const fs::path outside = vyre::testing::make_temp_dir("outside");
    write_text(outside / "x/manifest.ini", "");
    // Links are made only where the test system supports them; the loop below skips the rows that
    // need them.
    if (vyre::testing::kMakesLinks) {
        fs::create_symlink(outside, p.root / "content/linked");
        fs::create_symlink(outside, p.root / "content/Elsewhere");
    }

    struct Case {
        const char* line;
        const char* want_first; // "" for a text option
        // The default goes first and is added if no folder has its name: clear joins rain and
        // storm for 3, while rain is already there and gives 2. An empty default with no usable
        // folder leaves 0, which stands for a text option.
        std::size_t count;
    } cases[] = {
        {"W = clear ; Weather; look for manifest.ini in content\\weather", "clear", 3},
        {"W = rain ; Weather; look for manifest.ini in Content/Weather", "rain", 2},
        {"W = ; Weather; look for manifest.ini in content/empty", "", 0},
        {"W = ; Weather; look for manifest.ini in ../outside", "", 0},
        {"W = ; Weather; look for manifest.ini in content/../../outside", "", 0},
        {"W = ; Weather; look for manifest.ini in /etc", "", 0},
        {"W = ; Weather; look for manifest.ini in content/linked", "", 0},
        {"W = ; Weather; look for manifest.ini in content/elsewhere", "", 0}, // a link found by case
        {"W = x ; Weather; look for manifest.ini in content/linked", "x", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string_view line = c.line;
        // Matches the end of the line, so every row that names a link must end with the link's
        // name.
        if (!vyre::testing::kMakesLinks && (line.ends_with("linked") || line.ends_with("elsewhere"))) continue;
        auto m = parse_csp_module(p.root, std::string("[S]\n") + c.line + "\n", "weather");
        ASSERT_TRUE(m);
        const auto& kind = m->sections.at(0).options.at(0).kind;
        if (c.count == 0) {
            EXPECT_TRUE(std::holds_alternative<TextKind>(kind));
            continue;
        }
        // std::get throws if the option is not a choice, which fails the test.
        const auto& options = std::get<ChoiceKind>(kind).options;
        ASSERT_EQ(options.size(), c.count);
        // The order matters here, since the default must lead the list.
        EXPECT_EQ(options[0].first, c.want_first);
    }
    // The whole list once more: the default first, then the folders by name. The backslash and the
    // small letters of the path still find the folder.
    auto m = parse_csp_module(p.root, "[S]\nW = clear ; Weather; look for manifest.ini in content\\weather\n", "w");
    EXPECT_EQ(std::get<ChoiceKind>(m->sections[0].options[0].kind).options,
              (std::vector<std::pair<std::string, std::string>>{{"clear", "Clear"}, {"rain", "Rain"}, {"storm", "Storm"}}));
}

// Real script folders carry digits and dashes; every label keeps them and no two labels meet.
TEST(CspModules, ScriptFolderLabelsKeepDigitsAndStayUnique) {
    // The names are picked to clash. Dropping digits as humanize_key does would make sol and sol2
    // the same label, and my_mod and my-mod both read "My mod", so those two get the folder name
    // added in parentheses.
    auto p = csp_fixture::make_paths();
    for (const char* dir : {"sol", "sol2", "arcade-mode-2", "GT3_rsr", "my_mod", "my-mod"})
        write_text(p.root / "extension/weather" / dir / "weather.lua", "");
    auto m = parse_csp_module(p.root, "[S]\nW = pure_v3 ; Weather; look for weather.lua in extension/weather\n", "w");
    ASSERT_TRUE(m);
    // pure_v3 leads as the default although no such folder exists. The rest is sorted byte-wise:
    // capitals first, and the dash of my-mod before the underscore of my_mod.
    EXPECT_EQ(std::get<ChoiceKind>(m->sections[0].options[0].kind).options,
              (std::vector<std::pair<std::string, std::string>>{{"pure_v3", "Pure v3"},
                                                                {"GT3_rsr", "GT3 rsr"},
                                                                {"arcade-mode-2", "Arcade mode 2"},
                                                                {"my-mod", "My mod (my-mod)"},
                                                                {"my_mod", "My mod (my_mod)"},
                                                                {"sol", "Sol"},
                                                                {"sol2", "Sol2"}}));
}
