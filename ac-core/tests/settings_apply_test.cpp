/*
 * Checks that a batch of id and value pairs is written to the right ini files and can be undone.
 * apply_setting_values refuses a bad batch before touching the disk, then takes a backup of a file
 * ahead of its first change, and restore_backups puts the old state back. Patch values equal to
 * their default are removed rather than written, as long as the patch is installed. Graphics
 * presets are tables of such pairs, applied over the same route. The csp_fixture helpers supply
 * the folders and a small installed patch.
 */
#include "ac/core/settings/apply.hpp"

#include <gtest/gtest.h>

#include "ac/core/backups.hpp"
#include "ac/core/settings/pages.hpp"
#include "ac/core/settings/profiles.hpp"
#include "csp_fixture.hpp"
#include "vyre/testing/temp_home.hpp"

using namespace ac::core;
namespace fs = std::filesystem;
using vyre::testing::read_text;
using vyre::testing::write_text;

namespace {

// Lists a folder's names, sorted because directory iteration has no fixed order. A missing folder
// sets the error code and gives an empty list, so the callers can check for "nothing there"
// without first asking whether the folder exists.
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        names.push_back(vyre::testing::path_text(it->path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// The whole batch is checked first. In the first row two good pairs come before the bad one, and
// still neither their files nor a backup may appear.
TEST(ApplySettings, NothingIsTouchedWhenTheBatchIsRefused) {
    // Three refusals are covered: an id that does not parse, a value with control characters, and
    // an id that parses but whose section or key would break the ini syntax. "K=V" as a key would
    // be read back as key K, and a line break in a value could start a new section.
    struct Case {
        SettingPairs pairs;
        const char* message;
    } cases[] = {
        {{{"ac:doc:video:VIDEO:VSYNC", "1"}, {"csp:grass_fx:RENDERING:QUALITY", "3"}, {"ac:DOC:video:VIDEO:X", "1"}},
         "unknown setting id ac:DOC:video:VIDEO:X"},
        {{{"ac:doc:video:VIDEO:VSYNC", "1"}, {"csp::RENDERING:QUALITY", "3"}}, "unknown setting id csp::RENDERING:QUALITY"},
        {{{"ac:doc:video:VIDEO:VSYNC", "1\r\n[HACK]"}},
         "invalid value for setting ac:doc:video:VIDEO:VSYNC: line breaks and control characters are not allowed"},
        {{{"ac:doc:video:VIDEO:VSYNC", "a\tb"}},
         "invalid value for setting ac:doc:video:VIDEO:VSYNC: line breaks and control characters are not allowed"},
        {{{"ac:doc:video:VIDEO:VSYNC", "1"}, {"ac:doc:video:VIDEO:K=V", "1"}},
         "invalid setting id ac:doc:video:VIDEO:K=V: a section or key name cannot hold '=', '[', ']', line breaks or "
         "control characters"},
        {{{"ac:doc:video:VID]EO:K", "1"}},
         "invalid setting id ac:doc:video:VID]EO:K: a section or key name cannot hold '=', '[', ']', line breaks or "
         "control characters"},
        {{{"csp:grass_fx:[R:K", "1"}},
         "invalid setting id csp:grass_fx:[R:K: a section or key name cannot hold '=', '[', ']', line breaks or "
         "control characters"},
        {{{"ac:sys:assetto_corsa:LOG\n:K", "1"}},
         "invalid setting id ac:sys:assetto_corsa:LOG\n:K: a section or key name cannot hold '=', '[', ']', line "
         "breaks or control characters"},
        {{}, nullptr}, // an empty batch succeeds and touches nothing either
    };
    // New folders for every row, since the checks below are about files that must not exist.
    for (const auto& c : cases) {
        auto p = csp_fixture::make_paths();
        csp_fixture::install(p);
        auto r = apply_setting_values(p, c.pairs);
        if (c.message) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.message);
        } else {
            EXPECT_TRUE(r);
        }
        // These hold for the empty batch too, and they also show that installing the fixture does
        // not create cfg or system.
        EXPECT_FALSE(fs::exists(p.backups));
        EXPECT_FALSE(fs::exists(p.docs / "cfg"));
        EXPECT_FALSE(fs::exists(p.root / "system"));
    }
}

// Existing lines stay where they are, new keys go to the end of their section and new sections to
// the end of the file.
TEST(ApplySettings, GameFilesKeepOrderAndTakeTheLaterValue) {
    auto p = csp_fixture::make_paths();
    write_text(p.docs / "cfg/video.ini", "; comment\n[VIDEO]\nFULLSCREEN=1\nVSYNC=0\n[CAMERA]\nMODE=DEFAULT\n");
    ASSERT_TRUE(apply_setting_values(p, {{"ac:doc:video:VIDEO:VSYNC", "1"},
                                         {"ac:doc:video:NEW:A", "x"},
                                         {"ac:doc:video:VIDEO:EXTRA", "2"},
                                         {"ac:doc:video:NEW:A", "y;z"},
                                         {"ac:doc:video:VIDEO:FULLSCREEN", " 0 "},
                                         {"ac:sys:assetto_corsa:LOG:SUPPRESS", "1"}}));
    // NEW:A is given twice and the later value wins, so x leaves no trace. Its ";" is written as
    // "_", because a semicolon would start a comment on reading. The spaces of " 0 " are kept, and
    // the file keeps its plain line feeds.
    EXPECT_EQ(read_text(p.docs / "cfg/video.ini"),
              "; comment\n[VIDEO]\nFULLSCREEN= 0 \nVSYNC=1\nEXTRA=2\n[CAMERA]\nMODE=DEFAULT\n\n[NEW]\nA=y_z\n\n");
    // A file that did not exist is created with carriage return and line feed.
    EXPECT_EQ(read_text(p.root / "system/cfg/assetto_corsa.ini"), "[LOG]\r\nSUPPRESS=1\r\n\r\n");
    // A changed file is copied, whereas a newly created one leaves an .absent marker, so that
    // restoring knows to delete it.
    EXPECT_EQ(entries(p.backups), (std::vector<std::string>{"doc_video.ini", "sys_assetto_corsa.ini.absent"}));
    EXPECT_EQ(read_text(p.backups / "doc_video.ini"),
              "; comment\n[VIDEO]\nFULLSCREEN=1\nVSYNC=0\n[CAMERA]\nMODE=DEFAULT\n");
}

// The second batch finds a backup and leaves it alone. Replacing it would store VSYNC=1, and the
// player's own 0 would be lost.
TEST(ApplySettings, BackupsAreTakenOnceAcrossBatches) {
    auto p = csp_fixture::make_paths();
    write_text(p.docs / "cfg/video.ini", "[VIDEO]\nVSYNC=0\n");
    ASSERT_TRUE(apply_setting_values(p, {{"ac:doc:video:VIDEO:VSYNC", "1"}}));
    ASSERT_TRUE(apply_setting_values(p, {{"ac:doc:video:VIDEO:VSYNC", "2"}}));
    EXPECT_EQ(read_text(p.backups / "doc_video.ini"), "[VIDEO]\nVSYNC=0\n");
    EXPECT_EQ(read_text(p.docs / "cfg/video.ini"), "[VIDEO]\nVSYNC=2\n");
    // The count returned is the number of backups restored, here the one file despite two batches.
    ASSERT_EQ(restore_backups(p), 1u);
    EXPECT_EQ(read_text(p.docs / "cfg/video.ini"), "[VIDEO]\nVSYNC=0\n");
}

// The id says video while the disk has Video.ini. The change goes into the existing file, no
// second one appears beside it, and the backup is named after the id.
TEST(ApplySettings, GameFileNamesAreMatchedWithoutRegardToCase) {
    auto p = csp_fixture::make_paths();
    write_text(p.docs / "cfg/Video.ini", "[VIDEO]\nVSYNC=0\n");
    ASSERT_TRUE(apply_setting_values(p, {{"ac:doc:video:VIDEO:VSYNC", "1"}}));
    EXPECT_EQ(read_text(p.docs / "cfg/Video.ini"), "[VIDEO]\nVSYNC=1\n");
    EXPECT_EQ(vyre::testing::names_in(p.docs / "cfg"), std::vector<std::string>{"Video.ini"});
    EXPECT_EQ(read_text(p.backups / "doc_video.ini"), "[VIDEO]\nVSYNC=0\n");
    // Restoring puts the copy back over the file the game uses.
    ASSERT_EQ(restore_backups(p), 1u);
    EXPECT_EQ(read_text(p.docs / "cfg/Video.ini"), "[VIDEO]\nVSYNC=0\n");
    EXPECT_EQ(vyre::testing::names_in(p.docs / "cfg"), std::vector<std::string>{"Video.ini"});
}

// The game's folders do not tell letter case apart, so two spellings of one file name are one
// file: it is backed up once, and restoring gives back the text from before the first change.
TEST(ApplySettings, OneBackupPerFileWhateverTheSpellingOfItsName) {
    // In the first two rows the spelling of the file name differs between the batches, once with
    // the id unlike the disk first and once second; the last row does the same for a patch module.
    struct Case {
        const char* file; // below the game's user folder
        const char* first;
        const char* second;
    } cases[] = {
        {"cfg/video.ini", "ac:doc:Video:VIDEO:A", "ac:doc:video:VIDEO:B"},
        {"cfg/video.ini", "ac:doc:video:VIDEO:A", "ac:doc:VIDEO:VIDEO:B"},
        {"cfg/extension/grass_fx.ini", "csp:Grass_FX:VIDEO:A", "csp:grass_fx:VIDEO:B"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        auto p = csp_fixture::make_paths();
        // Keys A and B are both absent here. A second backup under another spelling would already
        // contain A=1, and restoring it could bring that line back.
        const std::string original = "[VIDEO]\nORIGINAL=1\n";
        write_text(p.docs / c.file, original);
        ASSERT_TRUE(apply_setting_values(p, {{c.first, "1"}}));
        ASSERT_TRUE(apply_setting_values(p, {{c.second, "1"}}));
        // One entry shows that both spellings lead to the same backup name.
        EXPECT_EQ(entries(p.backups).size(), 1u);
        ASSERT_EQ(restore_backups(p), 1u);
        EXPECT_EQ(read_text(p.docs / c.file), original);
    }
}

TEST(ApplySettings, PatchValuesEqualToTheirDefaultAreRemoved) {
    auto p = csp_fixture::make_paths();
    csp_fixture::install(p); // grass_fx RENDERING: QUALITY 2, DISTANCE 80; extra_fx BASIC: ENABLED 0
    const fs::path grass = p.docs / "cfg/extension/grass_fx.ini";
    const fs::path extra = p.docs / "cfg/extension/extra_fx.ini";

    // A default into a file that does not exist creates no file, but the absent marker is kept.
    ASSERT_TRUE(apply_setting_values(p, {{"csp:extra_fx:BASIC:ENABLED", "0"}}));
    // Removing a key from a missing file has nothing to do. The marker is still there because the
    // backup step comes before the comparison with the default.
    EXPECT_FALSE(fs::exists(extra));
    EXPECT_TRUE(fs::exists(p.backups / "csp_extra_fx.ini.absent"));

    // Equal only byte for byte: "2.0" is written, "2" removed.
    ASSERT_TRUE(apply_setting_values(p, {{"csp:grass_fx:RENDERING:QUALITY", "2.0"},
                                         {"csp:grass_fx:RENDERING:DISTANCE", "120"},
                                         {"csp:grass_fx:OTHER:X", "1"}}));
    // OTHER:X has no default in the fixture, so there is nothing to compare it with and it is
    // written.
    EXPECT_EQ(read_text(grass), "[RENDERING]\r\nQUALITY=2.0\r\nDISTANCE=120\r\n\r\n[OTHER]\r\nX=1\r\n\r\n");
    ASSERT_TRUE(apply_setting_values(p, {{"csp:grass_fx:RENDERING:QUALITY", "2"}}));
    // Setting QUALITY back to 2 takes out its line, and DISTANCE stays because 120 differs from
    // the default 80.
    EXPECT_EQ(read_text(grass), "[RENDERING]\r\nDISTANCE=120\r\n\r\n[OTHER]\r\nX=1\r\n\r\n");
    // The last key of a section takes the section along; the others stay.
    ASSERT_TRUE(apply_setting_values(p, {{"csp:grass_fx:RENDERING:DISTANCE", "80"}}));
    EXPECT_EQ(read_text(grass), "[OTHER]\r\nX=1\r\n\r\n");
    // A key without a default is always written; when no key is left the file is deleted.
    ASSERT_TRUE(apply_setting_values(p, {{"csp:grass_fx:RENDERING:QUALITY", "5"}}));
    // Puts a known text in place of what the batches left: one key plus a header without keys. The
    // error code overload keeps remove from throwing.
    std::error_code ec;
    fs::remove(grass, ec);
    write_text(grass, "[RENDERING]\nQUALITY=5\n[EMPTY]\n");
    ASSERT_TRUE(apply_setting_values(p, {{"csp:grass_fx:RENDERING:QUALITY", "2"}}));
    // The leftover [EMPTY] header does not keep the file alive; what counts is whether a key
    // remains.
    EXPECT_FALSE(fs::exists(grass));
    // Game files are never compared with a default.
    ASSERT_TRUE(apply_setting_values(p, {{"ac:doc:video:BASIC:ENABLED", "0"}}));
    // Section, key and value are those of the extra_fx default, yet the line is written because
    // the id starts with ac:.
    EXPECT_EQ(read_text(p.docs / "cfg/video.ini"), "[BASIC]\r\nENABLED=0\r\n\r\n");
}

TEST(ApplySettings, WithoutThePatchValuesAreWrittenAsTheyCome) {
    auto p = csp_fixture::make_paths();
    csp_fixture::install(p);
    // Without dwrite.dll the patch counts as not installed, although its description files are
    // still in place. Its defaults are then not used, so QUALITY=2, which would otherwise be
    // removed, is written.
    fs::remove(p.root / "dwrite.dll");
    ASSERT_TRUE(apply_setting_values(p, {{"csp:grass_fx:RENDERING:QUALITY", "2"}}));
    EXPECT_EQ(read_text(p.docs / "cfg/extension/grass_fx.ini"), "[RENDERING]\r\nQUALITY=2\r\n\r\n");
}

// Files are handled one by one and the first failure ends the run, with no rollback of those
// already written.
TEST(ApplySettings, FailureOnTheSecondOfThreeFiles) {
    auto p = csp_fixture::make_paths();
    write_text(p.docs / "cfg/a.ini", "[S]\nK=old\n");
    fs::create_directories(p.docs / "cfg/b.ini"); // a folder where the file is expected
    write_text(p.docs / "cfg/c.ini", "[S]\nK=old\n");
    // The pairs come as c, b, a, but the outcome shows a different order: a is written, b fails
    // and c is not reached. The files are thus processed by name, not in the order of the batch.
    auto r = apply_setting_values(p, {{"ac:doc:c:S:K", "new"}, {"ac:doc:b:S:K", "new"}, {"ac:doc:a:S:K", "new"}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("I/O error at " + vyre::testing::path_text(p.docs / "cfg/b.ini") + ": ")) << r.error();
    // The finished file keeps its new value, and its backup lets restore_backups undo it.
    EXPECT_EQ(read_text(p.docs / "cfg/a.ini"), "[S]\nK=new\n");
    EXPECT_EQ(read_text(p.docs / "cfg/c.ini"), "[S]\nK=old\n");
    EXPECT_TRUE(fs::exists(p.backups / "doc_a.ini"));
    // Backups are made just before a file's own change, not for the whole batch up front, so the
    // file that was not reached has none.
    EXPECT_FALSE(fs::exists(p.backups / "doc_c.ini"));
}

TEST(GraphicsProfiles, ApplyEachLevelAndRestore) {
    // The count is the number of preset rows applied. Without the patch the csp: rows are left
    // out, which are 23 - 18 = 5.
    struct Case {
        GraphicsProfile level;
        bool csp;
        std::size_t count;
        const char* aasamples;
        const char* smoke_scale; // the patch's smoke quantity as written, or null when not written
    } cases[] = {
        {GraphicsProfile::Competitive, true, 23, "2", "0.6"},
        {GraphicsProfile::Balanced, true, 23, "4", "0.85"},
        {GraphicsProfile::Quality, true, 23, "4", "1"},
        {GraphicsProfile::Competitive, false, 18, "2", nullptr},
        {GraphicsProfile::Balanced, false, 18, "4", nullptr},
        {GraphicsProfile::Quality, false, 18, "4", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(graphics_profile_name(c.level)) + (c.csp ? " with the patch" : " without"));
        auto p = csp_fixture::make_paths();
        if (c.csp) csp_fixture::install(p);
        // FULLSCREEN is no part of the preset and must come through unchanged, while AASAMPLES=8
        // differs from each level's value, so a preset that wrote nothing would be noticed.
        const std::string video = "[VIDEO]\nAASAMPLES=8\nFULLSCREEN=1\n";
        write_text(p.docs / "cfg/video.ini", video);

        ASSERT_EQ(apply_graphics_preset(p, c.level), c.count);
        EXPECT_EQ(read_setting_value(p, "ac:doc:video:VIDEO:AASAMPLES", {}), c.aasamples);
        EXPECT_EQ(read_setting_value(p, "ac:doc:video:VIDEO:FULLSCREEN", {}), "1");
        EXPECT_EQ(read_setting_value(p, "ac:sys:assetto_corsa:LOG:SUPPRESS", {}), "1");
        // With no defaults passed, the value can come from the player's file alone. The levels use
        // 0.6, 0.85 and 1, and none equals the fixture's default 0.8, so the key is written and
        // not removed.
        EXPECT_EQ(read_setting_value(p, "csp:particles_fx:SMOKE:QUANTITY_SCALE", {}),
                  c.smoke_scale ? std::optional<std::string>(c.smoke_scale) : std::nullopt);
        if (!c.csp) { EXPECT_FALSE(fs::exists(p.docs / "cfg/extension")); }

        // Again: same count, the first backups stay.
        write_text(p.docs / "cfg/video.ini", "[VIDEO]\nAASAMPLES=1\n");
        ASSERT_EQ(apply_graphics_preset(p, c.level), c.count);
        // The text written in between, AASAMPLES=1, must not replace the stored original.
        EXPECT_EQ(read_text(p.backups / "doc_video.ini"), video);

        // Restoring puts every file back as it was and leaves no backup.
        ASSERT_TRUE(restore_backups(p));
        EXPECT_EQ(read_text(p.docs / "cfg/video.ini"), video);
        // This file was created by the preset, so restoring deletes it instead of putting a text
        // back.
        EXPECT_FALSE(fs::exists(p.root / "system/cfg/assetto_corsa.ini"));
        // Holds whether the extension folder is left empty or does not exist, as entries gives an
        // empty list for both.
        EXPECT_TRUE(entries(p.docs / "cfg/extension").empty());
        EXPECT_TRUE(entries(p.backups).empty());
    }
}

TEST(GraphicsProfiles, TableAndCurrentValues) {
    const auto quality = graphics_preset_values(GraphicsProfile::Quality);
    ASSERT_EQ(quality.size(), 23u);
    // The position of a row is part of what is tested, here the last and below the one at index
    // 16. Inserting or moving a table row needs these checks adjusted.
    EXPECT_EQ(quality.back(), (std::pair<std::string, std::string>{"csp:particles_fx:SMOKE:QUANTITY_SCALE", "1"}));
    EXPECT_EQ(graphics_preset_values(GraphicsProfile::Competitive)[16].second, "512");
    EXPECT_EQ(parse_graphics_profile("quality"), GraphicsProfile::Quality);
    // Level names are matched with their letter case.
    EXPECT_FALSE(parse_graphics_profile("Quality"));

    auto p = csp_fixture::make_paths();
    csp_fixture::install(p);
    write_text(p.docs / "cfg/video.ini", "[VIDEO]\nVSYNC=1\n[MIRROR]\nSIZE=0\n");
    write_text(p.docs / "cfg/extension/grass_fx.ini", "[RENDERING]\nQUALITY=5\n");
    // ac: rows only when the file holds the key; csp: rows from the player's file, else the
    // patch default; rows the patch does not describe are left out.
    EXPECT_EQ(graphics_profile_current_values(p),
              (SettingPairs{{"ac:doc:video:VIDEO:VSYNC", "1"},
                            {"ac:doc:video:MIRROR:SIZE", "0"},
                            {"csp:extra_fx:BASIC:ENABLED", "0"},
                            {"csp:grass_fx:RENDERING:QUALITY", "5"},
                            {"csp:lighting_fx:PERFORMANCE:CARS_WITH_LIGHTS", "5"},
                            {"csp:particles_fx:SMOKE:USE_DOWNSCALING", "1"},
                            {"csp:particles_fx:SMOKE:QUANTITY_SCALE", "0.8"}}));
    // With the patch gone its rows vanish as a whole, even grass quality, which the player's file
    // still holds.
    fs::remove(p.root / "dwrite.dll");
    EXPECT_EQ(graphics_profile_current_values(p),
              (SettingPairs{{"ac:doc:video:VIDEO:VSYNC", "1"}, {"ac:doc:video:MIRROR:SIZE", "0"}}));
}

// Real patch files write some values in quotes; they show and compare without them and are written
// back in the form the file (or, for a key it lacks, the patch's description) used.
TEST(ApplySettings, QuotedPatchValues) {
    // Quotes belong to the way a value is stored, not to the value. In the second row x y is set
    // without quotes and takes over the double quotes, the spacing and the comment of the old
    // line; in the last row the file's bare form wins over the quotes in the description.
    struct Case {
        const char* name;
        const char* user_file; // nullptr: none
        const char* shown;
        const char* set;
        const char* after; // nullptr: the file is gone
    } cases[] = {
        {"no file: the description's quotes", nullptr, "pureCtrl static", "pureCtrl dynamic",
         "[BASIC]\r\nCONTROLLER='pureCtrl dynamic'\r\n\r\n"},
        {"the file's own quotes", "[BASIC]\nCONTROLLER = \"pureCtrl dynamic\" ; mine\n", "pureCtrl dynamic", "x y",
         "[BASIC]\nCONTROLLER = \"x y\" ; mine\n"},
        {"back to the default in quotes is removed", "[BASIC]\nCONTROLLER='pureCtrl dynamic'\n", "pureCtrl dynamic",
         "pureCtrl static", nullptr},
        {"unquoted stays unquoted", "[BASIC]\nCONTROLLER=pureCtrl dynamic\n", "pureCtrl dynamic", "x y",
         "[BASIC]\nCONTROLLER=x y\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = csp_fixture::make_paths();
        csp_fixture::install(p);
        // The text after the first semicolon is more than a label: "look for controller.lua in" a
        // folder makes the page offer what it finds there. Single quotes around the default are
        // the form used when the player's file lacks the key.
        csp_fixture::write_module(p, "weather_fx.ini",
                                  "[BASIC]\nCONTROLLER = 'pureCtrl static' ; Controller; look for controller.lua in "
                                  "extension/weather-controllers\n");
        // A subfolder becomes an option through the controller.lua inside it; the content of that
        // file can be empty.
        for (const char* dir : {"pureCtrl static", "pureCtrl dynamic"})
            write_text(p.root / "extension/weather-controllers" / dir / "controller.lua", "");
        const fs::path user = p.docs / "cfg/extension/weather_fx.ini";
        if (c.user_file) write_text(user, c.user_file);

        // Built before the change below, so the shown value is that of the starting file.
        const SettingsPage page = build_settings_page(p, "csp_all");
        // Will point into page, so page has to live as long as the pointer is used, and the loops
        // must take groups and fields by reference: with copies the address would dangle.
        const SettingField* field = nullptr;
        for (const auto& g : page.groups)
            for (const auto& f : g.fields)
                if (f.id == "csp:weather_fx:BASIC:CONTROLLER") field = &f;
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->value, c.shown);
        // The default appears without its single quotes, the form in which values are compared.
        // That is why setting pureCtrl static in the third row counts as going back to the
        // default, and as it was the last key, the file goes with it.
        EXPECT_EQ(field->default_value, "pureCtrl static");
        const auto& options = std::get<ChoiceKind>(field->kind).options;
        // The options are sorted, since dynamic comes first although static was created first. The
        // stored value keeps the folder's spelling and the label gets a capital first letter.
        EXPECT_EQ(options, (std::vector<std::pair<std::string, std::string>>{
                               {"pureCtrl dynamic", "PureCtrl dynamic"}, {"pureCtrl static", "PureCtrl static"}}));

        ASSERT_TRUE(apply_setting_values(p, {{"csp:weather_fx:BASIC:CONTROLLER", c.set}}));
        if (c.after) EXPECT_EQ(read_text(user), c.after);
        else EXPECT_FALSE(fs::exists(user));
    }
}
