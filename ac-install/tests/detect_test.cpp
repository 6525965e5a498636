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

void make_tree(const fs::path& root, const Files& files) {
    for (const auto& [rel, text] : files) {
        if (rel.ends_with("/")) fs::create_directories(root / rel);
        else testarc::write_file(root / rel, text);
    }
}

json summary(const std::vector<ModItem>& items) {
    json out = json::array();
    for (const auto& it : items) {
        json full = json::parse(mod_item_json(it).dump());
        json s;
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
    const char* folder;    // the dropped folder's name
    Files installed;       // files of the game folder
    const char* expected;  // JSON array
};

TEST(ContentDetection, FolderTrees) {
    std::string deep = "x/";
    for (int i = 0; i < 11; ++i) deep += "d" + std::to_string(i) + "/";
    // deep: 12 folders below the top, so the car folder inside is at depth 13; one less is 12.
    const std::string at12 = deep.substr(0, deep.size() - 4);
    const std::vector<DetectCase> cases = {
        {"dropped car folder, id from the folder",
         {{"ui/ui_car.json", kCar}, {"skins/red/ui_skin.json", skin("Red")}, {"skins/blue/preview.jpg", "j"}},
         "test_car", {},
         R"J([{"kind":"car","id":"test_car","car_id":null,"category":null,"name":"Test Car","count":2,"problem":null,"existing":null}])J"},
        {"dropped car folder, id from its sound bank",
         {{"ui/ui_car.json", kCar}, {"sfx/common.bank", ""}, {"sfx/GUIDs.txt", ""}, {"sfx/Other_Car.bank", ""}},
         "test_car", {},
         R"J([{"kind":"car","id":"other_car","car_id":null,"category":null,"name":"Test Car","count":0,"problem":null,"existing":null}])J"},
        {"a car below the top keeps its folder name",
         {{"cars/test_car/ui/ui_car.json", kCar}, {"cars/test_car/sfx/other.bank", ""}},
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
            {"kind":"extension","id":"extension","car_id":null,"category":"lua","name":"Extension","count":1,"problem":"This is Custom Shaders Patch itself. Install or update it from Settings → General.","existing":null}])J"},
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
        const fs::path base = make_temp_dir("detect");
        const fs::path src = base / c.folder;
        make_tree(src, c.source);
        const fs::path game = base / "game-folder";
        fs::create_directories(game / "content" / "cars");
        make_tree(game, c.installed);
        auto out = scan_mod_sources(game, "1", {src}, {});
        json want = json::parse(c.expected);
        json got = summary(out.items);
        // A broken description's reader text is long; its start is enough.
        for (std::size_t i = 0; i < got.size() && i < want.size(); ++i) {
            if (got[i]["problem"].is_string() && want[i]["problem"].is_string() &&
                got[i]["problem"].get<std::string>().starts_with(want[i]["problem"].get<std::string>()))
                got[i]["problem"] = want[i]["problem"];
            if (!want[i].contains("existing")) got[i].erase("existing");
        }
        EXPECT_EQ(got, want) << got.dump(1);
        EXPECT_FALSE(fs::exists(out.staging_folder)); // folders alone make no staging folder
    }
}

TEST(ContentDetection, ArchiveTopCarTakesItsSoundBankOrTheArchiveStem) {
    const fs::path base = make_temp_dir("arch");
    const fs::path game = base / "game";
    fs::create_directories(game / "content" / "cars");
    testarc::write_file(base / "Test Car 2.zip", testarc::make_zip({{"ui/ui_car.json", kCar}}));
    testarc::write_file(base / "banked.zip",
                        testarc::make_zip({{"ui/ui_car.json", kCar}, {"sfx/common.bank", ""}, {"sfx/ks_test_car.bank", ""}}));
    testarc::write_file(base / "loose.zip", testarc::make_zip({{"readme.txt", "hi"}}));
    testarc::write_file(base / "notes.txt", "not an archive");
    auto out = scan_mod_sources(game, "42", {base / "Test Car 2.zip", base / "banked.zip", base / "loose.zip", base / "notes.txt"}, {});
    ASSERT_EQ(out.items.size(), 2u);
    EXPECT_EQ(out.items[0].id, "Test Car 2");
    EXPECT_EQ(out.items[1].id, "ks_test_car");
    EXPECT_EQ(out.items[1].index, 1u);
    EXPECT_TRUE(out.items[0].staged);
    EXPECT_EQ(out.items[0].source_dir, game / "content/.vizido-staging/42/0");
    EXPECT_EQ(out.warnings, (std::vector<std::string>{
                                "loose.zip: no cars, tracks, skins, CSP add-ons or apps found inside",
                                (base / "notes.txt").string() + ": unsupported file type (use .zip, .7z, .rar or a folder)"}));
    // What a source that failed or held nothing unpacked takes no room until the job ends.
    EXPECT_FALSE(fs::exists(out.staging_folder / "2"));
    EXPECT_FALSE(fs::exists(out.staging_folder / "3"));
    EXPECT_TRUE(fs::is_directory(out.staging_folder / "1"));
    // The same archive twice: unpacked twice, every item of the second copy a duplicate.
    auto twice = scan_mod_sources(game, "43", {base / "banked.zip", base / "banked.zip"}, {});
    ASSERT_EQ(twice.items.size(), 2u);
    EXPECT_FALSE(twice.items[0].problem);
    EXPECT_EQ(twice.items[1].problem, "Duplicate: the same item is listed above");
    EXPECT_EQ(twice.items[1].source_dir, game / "content/.vizido-staging/43/1");
    remove_staging_job_dir(twice.staging_folder);
    remove_staging_job_dir(out.staging_folder);
    EXPECT_FALSE(fs::exists(staging_dir(game)));
}

TEST(ContentDetection, DestinationsRefuseUnsafeParts) {
    const fs::path game = "/g";
    ModItem car;
    car.kind = ModKind::Car;
    for (const char* id : {"", ".", "..", "a/b", "a\\b", "c:x"}) {
        car.id = id;
        EXPECT_FALSE(item_destination(game, car)) << id;
    }
    car.id = "ok";
    EXPECT_EQ(item_destination(game, car), game / "content/cars/ok");
    ModItem skin_item;
    skin_item.kind = ModKind::Skin;
    skin_item.id = "red";
    skin_item.car_id = "..";
    EXPECT_FALSE(item_destination(game, skin_item));
    skin_item.car_id = "c";
    EXPECT_EQ(item_destination(game, skin_item), game / "content/cars/c/skins/red");
    ModItem addon;
    addon.kind = ModKind::Extension;
    addon.id = "rain";
    addon.category = "lua/weather";
    EXPECT_EQ(item_destination(game, addon), game / "extension");
    EXPECT_EQ(item_existing_path(game, addon), game / "extension/lua/weather/rain");
    addon.category = "lua/..";
    EXPECT_FALSE(item_existing_path(game, addon));
    addon.category = "lua";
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
    EXPECT_EQ(text.find("\"index\""), 1u);
    EXPECT_LT(text.find("\"kind\""), text.find("\"id\""));
    EXPECT_LT(text.find("\"existing\""), text.find("\"problem\""));
    EXPECT_LT(text.find("\"problem\""), text.find("\"origin\""));
    EXPECT_EQ(text.find("source_dir"), std::string::npos);
}

} // namespace
