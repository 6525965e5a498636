/*
 * Scans dropped folders and archives for cars, tracks, skins, apps and add-ons, and compares what
 * was found with expected JSON. Folder cases write a source tree and a game tree to a temporary
 * folder and scan the source in place. Archive cases zip their files first, and the scan unpacks
 * them into a staging folder inside the game, which the test removes afterwards through
 * remove_staging_job_dir. Both kinds go through summary, which cuts items down to the members
 * under test. The remaining tests check destination paths and the JSON member order without
 * scanning.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ac/install/scan.hpp"
#include "archive_builders.hpp"
#include "vyre/testing/temp_home.hpp"

namespace fs = std::filesystem;
using namespace ac::install;
using nlohmann::json;
using vyre::testing::make_temp_dir;

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// A name ending in a slash makes an empty folder. For files the parents are not created here, so
// the trees rely on testarc::write_file to do it.
void make_tree(const fs::path& root, const Files& files) {
    for (const auto& [rel, text] : files) {
        if (rel.ends_with("/")) fs::create_directories(root / rel);
        else testarc::write_file(root / rel, text);
    }
}

json summary(const std::vector<ModItem>& items) {
    json out = json::array();
    for (const auto& it : items) {
        // Dumping and parsing again turns the item into a plain json value, whose comparison does
        // not depend on member order. That order has a test of its own.
        json full = json::parse(mod_item_json(it).dump());
        json s;
        // Reading a member that is absent from full yields null here, so a missing member and a
        // null one look the same in the summary.
        for (const char* k : {"kind", "id", "car_id", "category", "name", "count", "problem", "existing"}) s[k] = full[k];
        out.push_back(s);
    }
    return out;
}

const std::string kCar = R"({"name": "Test Car", "version": "1.2", "author": "Me"})";
std::string skin(const char* name) { return std::string(R"({"skinname": ")") + name + "\"}"; }

struct DetectCase {
    const char* label;
    Files source;          // the dropped folder's files
    // The name is part of the test: a car or track without a better source for its id takes it
    // from its folder.
    const char* folder;    // the dropped folder's name
    Files installed;       // files of the game folder
    // Items are compared in order. A "problem" needs only the start of the real text, and a left
    // out "existing" is not compared.
    const char* expected;  // JSON array
};

TEST(ContentDetection, FolderTrees) {
    // x and d0 to d10 make the 12 folders. The last one, "d10/", is four characters long, which is
    // the length cut off to get at12.
    std::string deep = "x/";
    for (int i = 0; i < 11; ++i) deep += "d" + std::to_string(i) + "/";
    // deep: 12 folders below the top, so the car folder inside is at depth 13; one less is 12.
    const std::string at12 = deep.substr(0, deep.size() - 4);
    // Counts are skins for a car, layouts for a track and files for an add-on: the first car has
    // 2, red by its ui_skin.json and blue by its preview.jpg alone. Outside a skins folder a
    // preview is not enough, so lone needs its livery.png while notskin is skipped. In the second
    // case common.bank and GUIDs.txt are passed over, which leaves Other_Car.bank and the
    // lower-case id other_car. The folder my.car loses everything from the dot and gives id my. An
    // installed copy that can't be read still counts as existing, under its folder name and
    // without a version.
    const std::vector<DetectCase> cases = {
        {"dropped car folder, id from the folder",
         {{"ui/ui_car.json", kCar}, {"skins/red/ui_skin.json", skin("Red")}, {"skins/blue/preview.jpg", "j"}},
         "test_car", {},
         R"J([{"kind":"car","id":"test_car","car_id":null,"category":null,"name":"Test Car","count":2,"problem":null,"existing":null}])J"},
        {"dropped car folder, id from its sound bank",
         {{"ui/ui_car.json", kCar}, {"sfx/common.bank", ""}, {"sfx/GUIDs.txt", ""}, {"sfx/Other_Car.bank", ""}},
         "test_car", {},
         R"J([{"kind":"car","id":"other_car","car_id":null,"category":null,"name":"Test Car","count":0,"problem":null,"existing":null}])J"},
        {"a car below the top with two sound banks keeps its folder name",
         {{"cars/test_car/ui/ui_car.json", kCar}, {"cars/test_car/sfx/other.bank", ""}, {"cars/test_car/sfx/more.bank", ""}},
         "pack", {},
         R"J([{"kind":"car","id":"test_car","car_id":null,"category":null,"name":"Test Car","count":0,"problem":null,"existing":null}])J"},
        {"broken car description, folder name as title",
         {{"ui/ui_car.json", "{ broken"}}, "my.car", {},
         R"J([{"kind":"car","id":"my","car_id":null,"category":null,"name":"My","count":0,"problem":"Broken ui_car.json: invalid JSON"}])J"},
        {"track with layouts, first name cut at ' - '",
         {{"t/ui/a/ui_track.json", R"({"name":"Nordschleife - Touristenfahrten","version":"2"})"}, {"t/models_a.ini", ""},
          {"t/ui/b/ui_track.json", R"({"name":"GP"})"}, {"t/models_b.ini", ""}},
         "pack", {},
         R"J([{"kind":"track","id":"t","car_id":null,"category":null,"name":"Nordschleife","count":2,"problem":null,"existing":null}])J"},
        {"ui_track.json without models.ini is no track; its folders are searched",
         {{"t/ui/ui_track.json", R"({"name":"X"})"}, {"t/skins/red/ui_skin.json", skin("Red")}},
         "pack", {},
         R"J([{"kind":"skin","id":"red","car_id":"t","category":null,"name":"Red","count":0,"problem":"Car \"t\" is not installed","existing":null}])J"},
        {"skins: Skins in any case, no car above, only a preview",
         {{"my_car/Skins/red/ui_skin.json", skin("Red One")}, {"lone/preview.jpg", "j"}, {"lone/livery.png", "p"},
          {"notskin/preview.jpg", "j"}},
         "pack", {{"content/cars/my_car/skins/red/ui_skin.json", skin("Old Red")}},
         R"J([{"kind":"skin","id":"lone","car_id":null,"category":null,"name":"Lone","count":0,"problem":"Can't tell which car this skin is for (expected …/<car>/skins/<skin>)","existing":null},
            {"kind":"skin","id":"red","car_id":"my_car","category":null,"name":"Red One","count":0,"problem":null,"existing":{"name":"Old Red","version":null}}])J"},
        {"add-on, patch itself, extension without lua",
         {{"a/extension/lua/weather/rain/manifest.ini", "[ABOUT]\r\nNAME = Rain FX \r\nVERSION=3\r\n"}, {"a/extension/lua/weather/rain/x.lua", ""},
          {"csp/dwrite.dll", "MZ"}, {"csp/extension/lua/tools/t.lua", ""},
          {"b/extension/config/x.ini", ""}},
         "pack", {},
         R"J([{"kind":"extension","id":"rain","car_id":null,"category":"lua/weather","name":"Rain FX","count":2,"problem":null,"existing":null},
            {"kind":"extension","id":"extension","car_id":null,"category":"lua","name":"Custom Shaders Patch (extension folder)","count":1,"problem":"This is Custom Shaders Patch itself. Install or update it from Settings → General.","existing":null}])J"},
        {"apps: a readme alone is no app",
         {{"apps/python/myapp/myapp.py", ""}, {"apps/python/notapp/readme.txt", ""}, {"apps/lua/L/manifest.ini", "[ABOUT]\nNAME=L app\n"}},
         "pack", {{"apps/python/myapp/myapp.py", ""}},
         R"J([{"kind":"app","id":"L","car_id":null,"category":"lua","name":"L app","count":0,"problem":null,"existing":null},
            {"kind":"app","id":"myapp","car_id":null,"category":"python","name":"Myapp","count":0,"problem":null,"existing":{"name":"myapp","version":null}}])J"},
        {"depth 12 is found, 13 is not",
         {{at12 + "c12/ui/ui_car.json", kCar}, {deep + "c13/ui/ui_car.json", kCar}},
         "pack", {},
         R"J([{"kind":"car","id":"c12","car_id":null,"category":null,"name":"Test Car","count":0,"problem":null,"existing":null}])J"},
        {"staging folders are never searched; duplicates ignore case",
         {{"content/.vizido-staging/1/c/ui/ui_car.json", kCar}, {"a/MY_CAR/ui/ui_car.json", kCar}, {"b/my_car/ui/ui_car.json", kCar}},
         "game", {{"content/cars/my_car/ui/ui_car.json", R"({"name":"Installed","version":"0.9"})"}},
         R"J([{"kind":"car","id":"MY_CAR","car_id":null,"category":null,"name":"Test Car","count":0,"problem":null,"existing":{"name":"Installed","version":"0.9"}},
            {"kind":"car","id":"my_car","car_id":null,"category":null,"name":"Test Car","count":0,"problem":"Duplicate: the same item is listed above","existing":{"name":"Installed","version":"0.9"}}])J"},
        {"installed copies: a broken car, a track by its first readable layout, an add-on not installed",
         {{"brk/ui/ui_car.json", kCar}, {"trk/ui/ui_track.json", R"({"name":"New"})"}, {"trk/models.ini", ""},
          {"extension/lua/weather/snow/snow.lua", ""}},
         "pack",
         {{"content/cars/brk/ui/ui_car.json", "{ broken"}, {"content/tracks/trk/ui/a/ui_track.json", "{ broken"},
          {"content/tracks/trk/ui/b/ui_track.json", R"({"name":"Old Track","version":"5"})"},
          {"extension/lua/weather/rain/rain.lua", ""}},
         R"J([{"kind":"car","id":"brk","car_id":null,"category":null,"name":"Test Car","count":0,"problem":null,"existing":{"name":"brk","version":null}},
            {"kind":"extension","id":"snow","car_id":null,"category":"lua/weather","name":"Snow","count":1,"problem":null,"existing":null},
            {"kind":"track","id":"trk","car_id":null,"category":null,"name":"New","count":1,"problem":null,"existing":{"name":"Old Track","version":"5"}}])J"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets fresh folders, so an installed mod of one case can't appear as "existing"
        // in the next.
        const fs::path base = make_temp_dir("detect");
        const fs::path src = base / c.folder;
        make_tree(src, c.source);
        const fs::path game = base / "game-folder";
        // Created even when the case installs nothing, so the scan always meets a game folder that
        // has content/cars.
        fs::create_directories(game / "content" / "cars");
        make_tree(game, c.installed);
        auto out = scan_mod_sources(game, "1", {src}, {});
        json want = json::parse(c.expected);
        json got = summary(out.items);
        // A broken description's reader text is long; its start is enough.
        for (std::size_t i = 0; i < got.size() && i < want.size(); ++i) {
            // The expected text replaces the real one only where it is a prefix of it. Any other
            // difference stays in place and fails the comparison below, as does a different number
            // of items, which the loop bounds merely step around.
            if (got[i]["problem"].is_string() && want[i]["problem"].is_string() &&
                got[i]["problem"].get<std::string>().starts_with(want[i]["problem"].get<std::string>()))
                got[i]["problem"] = want[i]["problem"];
            // Used by the broken car description case, which names no "existing" member.
            if (!want[i].contains("existing")) got[i].erase("existing");
        }
        EXPECT_EQ(got, want) << got.dump(1);
        EXPECT_FALSE(fs::exists(out.staging_folder)); // folders alone make no staging folder
    }
}

// A car at the top of an archive has no folder of its own to name it, so its id comes from its one
// sound bank, or else from the archive's name without the extension.
TEST(ContentDetection, ArchiveTopCarTakesItsSoundBankOrTheArchiveStem) {
    const fs::path base = make_temp_dir("arch");
    const fs::path game = base / "game";
    fs::create_directories(game / "content" / "cars");
    testarc::write_file(base / "Test Car 2.zip", testarc::make_zip({{"ui/ui_car.json", kCar}}));
    // common.bank does not count as the car's own bank, which leaves ks_test_car as the only
    // candidate.
    testarc::write_file(base / "banked.zip",
                        testarc::make_zip({{"ui/ui_car.json", kCar}, {"sfx/common.bank", ""}, {"sfx/ks_test_car.bank", ""}}));
    testarc::write_file(base / "loose.zip", testarc::make_zip({{"readme.txt", "hi"}}));
    testarc::write_file(base / "notes.txt", "not an archive");
    // The position in this list matters: it becomes the item's index and the name of its subfolder
    // in staging, so loose.zip is 2 and notes.txt is 3.
    auto out = scan_mod_sources(game, "42", {base / "Test Car 2.zip", base / "banked.zip", base / "loose.zip", base / "notes.txt"}, {});
    // Stops the test here on a wrong count, since the lines below index into the items.
    ASSERT_EQ(out.items.size(), 2u);
    EXPECT_EQ(out.items[0].id, "Test Car 2");
    EXPECT_EQ(out.items[1].id, "ks_test_car");
    EXPECT_EQ(out.items[1].index, 1u);
    EXPECT_TRUE(out.items[0].staged);
    // The car lay at the archive's top, so its source is the unpack folder itself: job 42, source
    // 0.
    EXPECT_EQ(out.items[0].source_dir, game / "content/.vizido-staging/42/0");
    // One warning for each source that gave nothing, in source order. The archive without content
    // is named by file name, the unsupported file by its full path.
    EXPECT_EQ(out.warnings, (std::vector<std::string>{
                                "loose.zip: no cars, tracks, skins, CSP add-ons or apps found inside",
                                vyre::testing::path_text(base / "notes.txt") + ": unsupported file type (use .zip, .7z, .rar or a folder)"}));
    // What a source that failed or held nothing unpacked takes no room until the job ends.
    EXPECT_FALSE(fs::exists(out.staging_folder / "2"));
    EXPECT_FALSE(fs::exists(out.staging_folder / "3"));
    // The source that did give an item keeps its unpacked files, because they are still needed for
    // installing.
    EXPECT_TRUE(fs::is_directory(out.staging_folder / "1"));
    // The same archive twice: unpacked twice, every item of the second copy a duplicate.
    auto twice = scan_mod_sources(game, "43", {base / "banked.zip", base / "banked.zip"}, {});
    ASSERT_EQ(twice.items.size(), 2u);
    EXPECT_FALSE(twice.items[0].problem);
    // The first copy stays free of problems; only the later one is marked, and it keeps its own
    // staging subfolder so the two never share files.
    EXPECT_EQ(twice.items[1].problem, "Duplicate: the same item is listed above");
    EXPECT_EQ(twice.items[1].source_dir, game / "content/.vizido-staging/43/1");
    remove_staging_job_dir(twice.staging_folder);
    remove_staging_job_dir(out.staging_folder);
    // Jobs 42 and 43 share the staging parent folder, so it can be gone only once both have been
    // removed.
    EXPECT_FALSE(fs::exists(staging_dir(game)));
}

TEST(ContentDetection, DestinationsRefuseUnsafeParts) {
    // Nothing is created at this path: the destination and existing paths are computed from the
    // item alone, without needing the folders on disk.
    const fs::path game = "/g";
    ModItem car;
    car.kind = ModKind::Car;
    // An empty id or "." would name the cars folder itself and ".." its parent, so installing or
    // replacing would hit the wrong folder. Both slashes are refused because either separates
    // folders on Windows, where "c:x" would also name a drive.
    for (const char* id : {"", ".", "..", "a/b", "a\\b", "c:x"}) {
        car.id = id;
        EXPECT_FALSE(item_destination(game, car)) << id;
    }
    car.id = "ok";
    EXPECT_EQ(item_destination(game, car), game / "content/cars/ok");
    ModItem skin_item;
    skin_item.kind = ModKind::Skin;
    skin_item.id = "red";
    // The skin's own id is fine here; the car id is a second path part and has to pass the same
    // check.
    skin_item.car_id = "..";
    EXPECT_FALSE(item_destination(game, skin_item));
    skin_item.car_id = "c";
    EXPECT_EQ(item_destination(game, skin_item), game / "content/cars/c/skins/red");
    ModItem addon;
    addon.kind = ModKind::Extension;
    addon.id = "rain";
    addon.category = "lua/weather";
    // An add-on is installed into the shared extension folder, so its destination is not a folder
    // of its own. Looking for an installed copy needs the narrower path from category and id.
    EXPECT_EQ(item_destination(game, addon), game / "extension");
    EXPECT_EQ(item_existing_path(game, addon), game / "extension/lua/weather/rain");
    // A category may hold several parts joined by slashes, so each part is checked: "lua" passes,
    // ".." does not.
    addon.category = "lua/..";
    EXPECT_FALSE(item_existing_path(game, addon));
    addon.category = "lua";
    // With a good category the id alone has to cause the refusal.
    addon.id = ".";
    EXPECT_FALSE(item_existing_path(game, addon));
}

TEST(ContentDetection, JsonMemberOrder) {
    ModItem it;
    it.kind = ModKind::Skin;
    it.id = "red";
    it.car_id = "c";
    it.name = "Red";
    it.origin = "pack.zip";
    const std::string text = mod_item_json(it).dump();
    // Position 1 is right after the opening brace, so index is the first member.
    EXPECT_EQ(text.find("\"index\""), 1u);
    EXPECT_LT(text.find("\"kind\""), text.find("\"id\""));
    EXPECT_LT(text.find("\"existing\""), text.find("\"problem\""));
    EXPECT_LT(text.find("\"problem\""), text.find("\"origin\""));
    // The folder the item was found in is kept out of the JSON.
    EXPECT_EQ(text.find("source_dir"), std::string::npos);
}

// Archives as their authors publish them, scanned as the player drops them.
struct PublishedCase {
    const char* label;
    const char* archive; // its file name
    Files files;
    const char* expected; // summary of the items, JSON
    // When set, expected is not parsed, so those cases can leave it as an empty string, which
    // would not be valid JSON.
    bool nothing = false; // no item: the scan warns instead
};

// Runs each archive through a scan of an empty game. Since nothing is installed, "existing" is
// dropped from the comparison and the version, which summary leaves out, is added instead.
void check_published(const std::vector<PublishedCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path base = make_temp_dir("published");
        const fs::path game = base / "game";
        fs::create_directories(game / "content" / "cars");
        std::vector<testarc::ZipItem> items;
        for (const auto& [name, data] : c.files) {
            testarc::ZipItem z;
            z.name = name;
            z.data = data;
            items.push_back(std::move(z));
        }
        testarc::write_file(base / c.archive, testarc::make_zip(items));
        auto out = scan_mod_sources(game, "7", {base / c.archive}, {});
        if (c.nothing) {
            EXPECT_TRUE(out.items.empty()) << summary(out.items).dump();
            // Exactly one warning is wanted: the archive opened without trouble and simply held
            // nothing usable. A failure to unpack would give another text.
            ASSERT_EQ(out.warnings.size(), 1u);
            EXPECT_EQ(out.warnings[0], std::string(c.archive) + ": no cars, tracks, skins, CSP add-ons or apps found inside");
        } else {
            json got = summary(out.items);
            // The summary keeps the order of the scan, so position i in both lists is the same
            // item.
            for (std::size_t i = 0; i < got.size(); ++i) {
                got[i].erase("existing");
                got[i]["version"] = json::parse(mod_item_json(out.items[i]).dump())["version"];
            }
            EXPECT_EQ(got, json::parse(c.expected)) << got.dump(1);
        }
        // Removes what this archive unpacked before the next case starts.
        remove_staging_job_dir(out.staging_folder);
    }
}

const std::string kGuids = "{3a1b...} event:/cars/x/engine_ext\r\n";
const std::string kReadme = "# A drift car\r\n\r\nDrop the folder into content/cars.\r\n";

// The game finds a car's sounds by sfx/<id>.bank: a repository download's wrapper folder is not
// the car's id, its one sound bank is.
TEST(ContentDetection, RepositoryCarsTakeTheirSoundBankName) {
    // The bank decides when it is the only one besides common.bank: cool_drift_car-main becomes
    // cool_drift_car, and Nissan_S15_Drift.bank gives the lower-case nissan_s15_drift although the
    // wrapper says S15. With a.bank and b.bank there is no telling which is the car's, so the
    // folder name pack-main stays. The readme and other loose files beside the car change nothing.
    check_published({
        {"<name>-main wrapper", "cool_drift_car-main.zip",
         {{"cool_drift_car-main/README.md", kReadme}, {"cool_drift_car-main/.gitattributes", "* text=auto\n"},
          {"cool_drift_car-main/ui/ui_car.json", kCar}, {"cool_drift_car-main/sfx/cool_drift_car.bank", "FSB"},
          {"cool_drift_car-main/sfx/GUIDs.txt", kGuids}, {"cool_drift_car-main/data.acd", "acd"}},
         R"J([{"kind":"car","id":"cool_drift_car","car_id":null,"category":null,"name":"Test Car","version":"1.2","count":0,"problem":null}])J"},
        {"<name>-master wrapper, bank spelled in capitals, common.bank beside it", "S15-master.zip",
         {{"S15-master/ui/ui_car.json", kCar}, {"S15-master/sfx/Nissan_S15_Drift.bank", "FSB"},
          {"S15-master/sfx/common.bank", "FSB"}, {"S15-master/skins/red/ui_skin.json", skin("Red")}},
         R"J([{"kind":"car","id":"nissan_s15_drift","car_id":null,"category":null,"name":"Test Car","version":"1.2","count":1,"problem":null}])J"},
        {"the game's layout inside the wrapper", "e30-master.zip",
         {{"e30-master/content/cars/bmw_e30_drift/ui/ui_car.json", kCar},
          {"e30-master/content/cars/bmw_e30_drift/sfx/bmw_e30_drift.bank", "FSB"}},
         R"J([{"kind":"car","id":"bmw_e30_drift","car_id":null,"category":null,"name":"Test Car","version":"1.2","count":0,"problem":null}])J"},
        {"two banks below the top: the folder's name", "pack-main.zip",
         {{"pack-main/ui/ui_car.json", kCar}, {"pack-main/sfx/a.bank", ""}, {"pack-main/sfx/b.bank", ""}},
         R"J([{"kind":"car","id":"pack-main","car_id":null,"category":null,"name":"Test Car","version":"1.2","count":0,"problem":null}])J"},
    });
}

// Most track repositories ship a single layout as <track>.kn5 and ui/ui_track.json, without
// models.ini, which the game loads as they are.
TEST(ContentDetection, SingleModelTracksWithoutModelsIni) {
    const std::string track = "{\r\n  \"name\": \"Drift Playground\",\r\n  \"version\": \"1.1\",\r\n  \"author\": \"Me\"\r\n}\r\n";
    // With one model its name is the id, so drift_playground.kn5 wins over the wrapper's -main
    // name. With several, one has to match the folder: my_track.kn5 does and trees.kn5 is then
    // ignored, but a.kn5 and b.kn5 in odd both fail. The count is 1 because a lone ui_track.json
    // is a single layout.
    check_published({
        {"<name>-main wrapper: the model names the track", "drift_playground-main.zip",
         {{"drift_playground-main/drift_playground.kn5", "kn5"}, {"drift_playground-main/ui/ui_track.json", track},
          {"drift_playground-main/ui/preview.png", "png"}, {"drift_playground-main/ai/fast_lane.ai", "ai"},
          {"drift_playground-main/data/surfaces.ini", "[SURFACE_0]\r\nKEY=ROAD\r\n"}},
         R"J([{"kind":"track","id":"drift_playground","car_id":null,"category":null,"name":"Drift Playground","version":"1.1","count":1,"problem":null}])J"},
        {"a model named after the folder among others", "tracks.zip",
         {{"my_track/my_track.kn5", "kn5"}, {"my_track/trees.kn5", "kn5"}, {"my_track/ui/ui_track.json", track}},
         R"J([{"kind":"track","id":"my_track","car_id":null,"category":null,"name":"Drift Playground","version":"1.1","count":1,"problem":null}])J"},
        {"at the archive's top", "ebisu_minami.zip",
         {{"ebisu_minami.kn5", "kn5"}, {"ui/ui_track.json", track}},
         R"J([{"kind":"track","id":"ebisu_minami","car_id":null,"category":null,"name":"Drift Playground","version":"1.1","count":1,"problem":null}])J"},
        {"two models, neither named after the folder: the game could not load it", "odd.zip",
         {{"odd/a.kn5", "kn5"}, {"odd/b.kn5", "kn5"}, {"odd/ui/ui_track.json", track}}, "", true},
        {"a description without any model is no track", "ui_only.zip",
         {{"t/ui/ui_track.json", track}}, "", true},
    });
}

// Apps are often published as their own folder, without apps/python or apps/lua around it.
TEST(ContentDetection, AppsAtTheArchiveTop) {
    // Blanks around the equals signs, CRLF line ends and a trailing comment line are all there to
    // be stripped or skipped: the name has to read "Drift Counter" and the version "1.2".
    const std::string manifest = "[ABOUT]\r\nNAME = Drift Counter\r\nAUTHOR = Me\r\nVERSION = 1.2\r\n; shown in the app bar\r\n";
    // An app is recognised by a script named like its folder, or like the archive when it lies at
    // the top. Thus TrackMap4 takes its id from the folder, not from "TrackMap4 v4.1", and
    // tools/build.py is no app. Python needs no more than that, and its version is null; a Lua
    // script also needs a manifest.ini beside it.
    check_published({
        {"a Python app in its folder", "RaceFlag.zip",
         {{"RaceFlag/RaceFlag.py", "import ac\r\n"}, {"RaceFlag/images/flag.png", "png"}},
         R"J([{"kind":"app","id":"RaceFlag","car_id":null,"category":"python","name":"RaceFlag","version":null,"count":0,"problem":null}])J"},
        {"with its own libraries", "TrackMap4 v4.1.zip",
         {{"TrackMap4/TrackMap4.py", "import ac\r\n"}, {"TrackMap4/stdlib64/_ctypes.pyd", "MZ"},
          {"TrackMap4/readme.txt", "hi"}},
         R"J([{"kind":"app","id":"TrackMap4","car_id":null,"category":"python","name":"TrackMap4","version":null,"count":0,"problem":null}])J"},
        {"a Lua app with its manifest", "drift-counter.zip",
         {{"DriftCounter/DriftCounter.lua", "-- app\n"}, {"DriftCounter/manifest.ini", manifest}},
         R"J([{"kind":"app","id":"DriftCounter","car_id":null,"category":"lua","name":"Drift Counter","version":"1.2","count":0,"problem":null}])J"},
        {"the script at the archive's top, named like the archive", "RaceFlag.zip",
         {{"RaceFlag.py", "import ac\r\n"}, {"flag.png", "png"}},
         R"J([{"kind":"app","id":"RaceFlag","car_id":null,"category":"python","name":"RaceFlag","version":null,"count":0,"problem":null}])J"},
        {"a Lua script without a manifest is no app", "helper.zip", {{"helper/helper.lua", "--\n"}}, "", true},
        {"a script named otherwise is no app", "tools.zip", {{"tools/build.py", "#\n"}}, "", true},
    });
}

// A bare copy of the patch's extension folder (hundreds of files, no loader beside it) is refused
// as the patch itself, not offered as an add-on named after whichever script sorts first.
TEST(ContentDetection, PatchExtensionFolderWithoutLoader) {
    // The data_manifest.ini is what marks this tree as the patch. It holds seven files, hence the
    // count of 7, and the version 0.2.3 is the SHADERS_PATCH value. The three scripts under lua
    // would otherwise each look like an add-on.
    Files patch = {{"extension/config/data_manifest.ini", "[VERSION]\r\nSHADERS_PATCH=0.2.3\r\nSHADERS_PATCH_BUILD=2651\r\n"},
                   {"extension/config/general.ini", "[BASIC]\r\nENABLED=1\r\n"},
                   {"extension/lua/ai/flood/flood.lua", "--\n"},
                   {"extension/lua/joypad-assist/default/assist.lua", "--\n"},
                   {"extension/lua/weather/default/weather.lua", "--\n"},
                   {"extension/shaders/common.fx", "//\n"},
                   {"extension/textures/noise.dds", "DDS"}};
    // The same files one folder deeper, so both archives have to give the same single item.
    Files wrapped;
    for (const auto& [name, data] : patch) wrapped.emplace_back("csp-0.2.3/" + name, data);
    const char* labelled =
        R"J([{"kind":"extension","id":"extension","car_id":null,"category":"lua","name":"Custom Shaders Patch (extension folder)","version":"0.2.3","count":7,"problem":"This is Custom Shaders Patch itself. Install or update it from Settings → General."}])J";
    // The last archive also has lua and config folders but lacks data_manifest.ini, so it is
    // offered as rain. Its count of 3 covers the whole extension folder, including the config file
    // outside lua/weather/rain.
    check_published({
        {"the folder alone", "extension.zip", patch, labelled},
        {"inside a folder of its own", "csp-0.2.3.zip", wrapped, labelled},
        {"an add-on shaped like it, without the patch's manifest, stays an add-on", "rain.zip",
         {{"extension/lua/weather/rain/manifest.ini", "[ABOUT]\r\nNAME = Rain FX\r\n"}, {"extension/lua/weather/rain/rain.lua", "--\n"},
          {"extension/config/weather/rain.ini", "[RAIN]\r\n"}},
         R"J([{"kind":"extension","id":"rain","car_id":null,"category":"lua/weather","name":"Rain FX","version":null,"count":3,"problem":null}])J"},
    });
}

} // namespace
