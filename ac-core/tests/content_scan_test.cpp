#include <tbb/parallel_for.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "scan_pool.hpp"
#include "vyre/platform/thread.hpp"
#include "ac/core/content_scan.hpp"
#include "ac/core/tracks.hpp"
#include "content_scan_detail.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "vyre/testing/temp_home.hpp"

namespace fs = std::filesystem;
using namespace ac::core;
using vyre::testing::make_temp_dir;
using vyre::testing::read_text;
using vyre::testing::write_text;

namespace {

// A small game folder with the odd cases real installations have.
void build_fixture(const fs::path& root) {
    struct File {
        const char* path;
        std::string text;
    };
    const File files[] = {
        // A description that is an array: the car keeps its folder's name and nothing else.
        {"content/cars/ks_mazda_mx5_cup/ui/ui_car.json", "[\"not\", \"an object\"]"},
        {"content/cars/ks_mazda_mx5_cup/ui/badge.png", "png"},
        // Raw line breaks and tabs inside strings, a trailing comma, two byte-order marks.
        {"content/cars/bmw_e30_drift/ui/ui_car.json",
         "\xEF\xBB\xBF\xEF\xBB\xBF{\"name\":\"BMW E30\",\"description\":\"Line one\r\n\tLine two\",\"year\":1987.6,}"},
        // Tags, specs, skins with priorities 5, "10" and none.
        {"content/cars/nissan_s13/ui/ui_car.json",
         R"({ // a comment
            "name": "Nissan Silvia S13", "brand": "Nissan", "class": "street",
            "tags": ["##DRIFT", " street ", 5, ""],
            "specs": {"bhp": "500 bhp", "weight": "1,250 kg", "torque": "-", "topspeed": "n/a"},
            "year": "1987", "country": "Japan",
            "description": "<p>Light.</p><p>Fast.</p>",
            "author": "Someone", "version": 1.5,
         })"},
        {"content/cars/nissan_s13/skins/red/ui_skin.json", R"({"skinname":"Red","priority":5})"},
        {"content/cars/nissan_s13/skins/red/preview.jpg", "jpg"},
        {"content/cars/nissan_s13/skins/red/livery.png", "png"},
        {"content/cars/nissan_s13/skins/blue/ui_skin.json", R"({"skinname":"Blue","priority":"10"})"},
        {"content/cars/nissan_s13/skins/white/livery.png", "png"},
        {"content/cars/nissan_s13/skins/Zed/ui_skin.json", "{ broken"},
        // In the sound bank: not a mod. Blank name, description made of br tags.
        {"content/cars/abarth500/ui/ui_car.json", R"({"name":"   ","description":"<br><br/>","tags":"drift"})"},
        {"content/cars/KS_Porsche_911/ui/ui_car.json", R"({"name":911})"},
        {"content/cars/broken_car/ui/ui_car.json", "this is not json"},
        {"content/cars/dlc_car/ui/dlc_ui_car.json", "{}"},
        {"content/cars/readme.txt", "not a car"},
        {"content/sfx/GUIDs.txt", "{1} event:/cars/abarth500/engine_ext\r\n{2} event:/ui/click\r\n"},
        // Tracks: base layout plus reverse with models_reverse.ini, a ghost layout without it.
        {"content/tracks/barcelona/ui/ui_track.json",
         R"({"name":"barcelona","length":"4.6 km","pitboxes":"24","city":"Montmelo","country":"Spain","tags":["circuit"]})"},
        {"content/tracks/barcelona/ui/preview.png", ""},
        {"content/tracks/barcelona/ui/outline.png", ""},
        {"content/tracks/barcelona/ui/reverse/ui_track.json", R"({"description":"Backwards<br>round","pitboxes":24})"},
        {"content/tracks/barcelona/models_reverse.ini", ""},
        {"content/tracks/barcelona/ui/ghost/ui_track.json", "{}"},
        // No base layout: gp before national, names made from the track's id.
        {"content/tracks/imola/ui/national/ui_track.json", R"({"length":5800})"},
        {"content/tracks/imola/models_national.ini", ""},
        {"content/tracks/imola/ui/gp/ui_track.json", R"({"pitboxes":"24 boxes"})"},
        {"content/tracks/imola/models_gp.ini", ""},
        {"content/tracks/a_no_ui/models.ini", ""},
        {"content/tracks/broken_layout/ui/ui_track.json", "{}"},
        {"content/tracks/broken_layout/ui/b/ui_track.json", "{ nope"},
        {"content/tracks/broken_layout/models_b.ini", ""},
        {"content/tracks/dlc_track/ui/dlc_ui_track.json", "{}"},
        {"content/tracks/dlc_layout/ui/gp/dlc_ui_track.json", "{}"},
        {"content/tracks/orphan/ui/x/ui_track.json", "{}"},
        // Weather: without weather.ini, NAME= and a comma decimal.
        {"content/weather/1_heavy_fog/weather.ini", "[LAUNCHER]\nNAME=\nTEMPERATURE_COEFF=0,8\n"},
        {"content/weather/10_foggy/weather.ini", "[LAUNCHER]\nNAME=Foggy\nTEMPERATURE_COEFF= 0.8\n"},
    };
    for (const auto& f : files) write_text(root / f.path, f.text);
    fs::create_directories(root / "content/cars/empty_car");
    fs::create_directories(root / "content/tracks/empty_track");
    fs::create_directories(root / "content/weather/3_clear");
    // Links and names that are not UTF-8 only where the tests can make them.
    if (!vyre::testing::kMakesLinks || !vyre::testing::kMakesNonUtf8Names) return;
    fs::create_directory_symlink(root / "content/cars/nissan_s13", root / "content/cars/linked_car");
    // A folder name that is not UTF-8 (as unpacked archives leave them).
    write_text(root / "content/cars/odd\xFFname/ui/ui_car.json", "{}");
    write_text(root / "content/cars/nissan_s13/skins/odd\xFEskin/ui_skin.json", "{}");
    // Links where folders and files are expected, a file where a folder is: each is answered as
    // its path would be (links followed, a dangling one is no picture, a file is no folder).
    write_text(root / "shared/ui/ui_car.json", R"({"name":"Linked UI"})");
    write_text(root / "shared/ui/badge.png", "png");
    write_text(root / "shared/red.json", R"({"skinname":"Linked red"})");
    fs::create_directories(root / "content/cars/linked_ui");
    fs::create_directory_symlink(root / "shared/ui", root / "content/cars/linked_ui/UI");
    const fs::path odd_skin = root / "content/cars/linked_ui/skins/red";
    fs::create_directories(odd_skin / "livery.png");
    fs::create_symlink(root / "shared/red.json", odd_skin / "ui_skin.json");
    fs::create_symlink(root / "shared/missing.jpg", odd_skin / "preview.jpg");
    write_text(root / "content/cars/file_for_ui/ui", "not a folder");
    write_text(root / "content/cars/file_for_skins/ui/ui_car.json", "{}");
    write_text(root / "content/cars/file_for_skins/skins", "not a folder");
    write_text(root / "content/tracks/file_for_ui/ui", "not a folder");
    write_text(root / "content/tracks/linked_layout/models_gp.ini", "");
    write_text(root / "shared/gp/ui_track.json", R"({"name":"Linked GP"})");
    write_text(root / "shared/gp/outline.png", "");
    fs::create_directories(root / "content/tracks/linked_layout/ui");
    fs::create_directory_symlink(root / "shared/gp", root / "content/tracks/linked_layout/ui/gp");
}

std::string expected_json(const fs::path& root) {
    std::string text = read_text(fs::path(VYRE_TEST_DATA) / "content_index.json");
    while (!text.empty() && text.back() == '\n') text.pop_back();
    std::string quoted;
    append_json_string(quoted, vyre::testing::path_text(root));
    const std::string root_text = quoted.substr(1, quoted.size() - 2);
    for (std::size_t at; (at = text.find("@ROOT@")) != std::string::npos;) text.replace(at, 6, root_text);
    return text;
}

TEST(ContentScan, FixtureGivesTheGoldenJson) {
    // The golden answer holds links, names that are not UTF-8, '/' separators and Linux's error texts.
    if (!vyre::testing::kMakesLinks) GTEST_SKIP() << vyre::testing::kNoLinks;
    const fs::path root = make_temp_dir("game");
    build_fixture(root);
    const std::string got = content_index_json(scan_content(root));
    if (std::getenv("VYRE_UPDATE_GOLDEN")) {
        std::string golden = got;
        const std::string r = vyre::testing::path_text(root);
        for (std::size_t at; (at = golden.find(r)) != std::string::npos;) golden.replace(at, r.size(), "@ROOT@");
        std::ofstream(fs::path(VYRE_TEST_DATA) / "content_index.json", std::ios::binary) << golden << '\n';
    }
    EXPECT_EQ(got, expected_json(root));

    const std::vector<Weather> weathers = {{"10_foggy", "Foggy", 0.8}, {"1_heavy_fog", "Heavy Fog", 1.0}, {"3_clear", "3 Clear", 1.0}};
    EXPECT_EQ(list_weathers(root), weathers);
}

TEST(ContentScan, RepeatedScansGiveTheSameBytes) {
    const fs::path root = make_temp_dir("game");
    build_fixture(root);
    const std::string first = content_index_json(scan_content(root));
    for (int i = 0; i < 20; ++i) ASSERT_EQ(content_index_json(scan_content(root)), first) << "scan " << i;
}

TEST(ContentScan, MissingOrEmptyFolders) {
    const fs::path root = make_temp_dir("game");
    EXPECT_EQ(content_index_json(scan_content(root)), R"({"cars":[],"tracks":[],"problems":[]})");

    // Without content/tracks the cars are still listed; without GUIDs.txt nothing is a mod.
    write_text(root / "content/cars/my_mod/ui/ui_car.json", "{}");
    const ContentIndex index = scan_content(root);
    ASSERT_EQ(index.cars.size(), 1u);
    EXPECT_EQ(index.cars[0].name, "My Mod");
    EXPECT_FALSE(index.cars[0].modded);
    EXPECT_TRUE(index.tracks.empty());
}

// A game folder copied from Windows keeps the letter case the installer or a mod used; the game
// does not care, and neither does the scan.
TEST(ContentScan, MixedCaseGameFolder) {
    const fs::path root = make_temp_dir("game");
    write_text(root / "Content/Cars/bmw_e30/UI/UI_Car.json", R"({"name":"BMW E30"})");
    write_text(root / "Content/Cars/bmw_e30/UI/Badge.PNG", "png");
    write_text(root / "Content/Cars/bmw_e30/Skins/red/UI_Skin.json", R"({"skinname":"Red"})");
    write_text(root / "Content/Cars/bmw_e30/Skins/red/Preview.JPG", "jpg");
    write_text(root / "Content/Tracks/drift/UI/UI_Track.json", R"({"name":"Drift Park"})");
    write_text(root / "Content/Tracks/drift/UI/Wide/ui_track.json", R"({"name":"Drift Park Wide"})");
    write_text(root / "Content/Tracks/drift/Models_Wide.ini", "");
    write_text(root / "Content/Weather/3_clear/Weather.INI", "[LAUNCHER]\nNAME=Clear\n");
    write_text(root / "Content/SFX/guids.txt", "{1} event:/cars/bmw_e30/engine\n");

    const ContentIndex index = scan_content(root);
    ASSERT_EQ(index.cars.size(), 1u);
    const Car& car = index.cars[0];
    EXPECT_EQ(car.name, "BMW E30");
    using vyre::testing::path_key;
    ASSERT_TRUE(car.badge);
    EXPECT_EQ(path_key(*car.badge), path_key(root / "Content/Cars/bmw_e30/UI/Badge.PNG"));
    EXPECT_FALSE(car.modded);
    ASSERT_EQ(car.skins.size(), 1u);
    EXPECT_EQ(car.skins[0].name, "Red");
    ASSERT_TRUE(car.skins[0].preview);
    EXPECT_EQ(path_key(*car.skins[0].preview), path_key(root / "Content/Cars/bmw_e30/Skins/red/Preview.JPG"));
    ASSERT_EQ(index.tracks.size(), 1u);
    ASSERT_EQ(index.tracks[0].layouts.size(), 2u);
    EXPECT_EQ(index.tracks[0].layouts[1].name, "Drift Park Wide");
    EXPECT_TRUE(index.problems.empty());
    const auto weathers = list_weathers(root);
    ASSERT_EQ(weathers.size(), 1u);
    EXPECT_EQ(weathers[0].name, "Clear");
}

} // namespace

// A large catalogue is written in blocks: the joined answer is each item's text in order, one
// comma between neighbours, wherever the blocks meet.
TEST(ContentScan, LargeCatalogueJsonIsEachItemInOrder) {
    ContentIndex index;
    for (int i = 0; i < 200; ++i) {
        Car car;
        car.id = "car_" + std::to_string(i);
        car.name = "Car " + std::to_string(i);
        car.skins.push_back(Skin{"red", "Red", std::nullopt, std::nullopt});
        index.cars.push_back(car);
    }
    for (int i = 0; i < 130; ++i) index.tracks.push_back(Track{"track_" + std::to_string(i), {TrackLayout{}}});
    auto item_text = [](const ContentIndex& one, const char* head, std::size_t tail) {
        const std::string all = content_index_json(one);
        return all.substr(std::string(head).size(), all.size() - std::string(head).size() - tail);
    };
    std::string want = "{\"cars\":[";
    for (std::size_t i = 0; i < index.cars.size(); ++i) {
        if (i) want += ',';
        want += item_text(ContentIndex{{index.cars[i]}, {}, {}}, "{\"cars\":[", std::string("],\"tracks\":[],\"problems\":[]}").size());
    }
    want += "],\"tracks\":[";
    for (std::size_t i = 0; i < index.tracks.size(); ++i) {
        if (i) want += ',';
        want += item_text(ContentIndex{{}, {index.tracks[i]}, {}}, "{\"cars\":[],\"tracks\":[", std::string("],\"problems\":[]}").size());
    }
    want += "],\"problems\":[]}";
    EXPECT_EQ(content_index_json(index), want);
}

TEST(ContentScan, ArrangeKeepsTheNamedItemsInTheirNewOrder) {
    struct Case {
        std::vector<std::size_t> order;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {{}, {}},
        {{0, 1, 2, 3, 4}, {"a", "b", "c", "d", "e"}},
        {{4, 3, 2, 1, 0}, {"e", "d", "c", "b", "a"}},
        {{2, 0}, {"c", "a"}},
        {{1, 4, 0}, {"b", "e", "a"}},
        {{3}, {"d"}},
        {{4, 0, 3, 1, 2}, {"e", "a", "d", "b", "c"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> items = {"a", "b", "c", "d", "e"};
        detail::arrange(items, c.order);
        EXPECT_EQ(items, c.want);
    }
}

namespace {
std::mutex g_hooked_mu;
std::set<std::thread::id> g_hooked;
void note_thread() {
    std::lock_guard lock(g_hooked_mu);
    g_hooked.insert(std::this_thread::get_id());
}

// The program sets its hook once, before any scan starts; so do the tests, before the first test.
// (A hook set later reaches only the workers that enter the pool afterwards, and the workers of an
// earlier test's scan may still be in it.)
class ThreadStartHookSet : public ::testing::Environment {
public:
    void SetUp() override { vyre::platform::set_thread_start_hook(&note_thread); }
    void TearDown() override { vyre::platform::set_thread_start_hook(nullptr); }
};
[[maybe_unused]] ::testing::Environment* const g_hook_set =
    ::testing::AddGlobalTestEnvironment(new ThreadStartHookSet);
} // namespace

// Every worker that takes a task of a scan has run the program's thread-start hook first.
TEST(ContentScan, PoolThreadsRunTheThreadStartHook) {
    std::mutex mu;
    std::set<std::thread::id> ran;
    ac::core::detail::in_scan_pool([&] {
        tbb::parallel_for(0, 2000, [&](int) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            std::lock_guard lock(mu);
            ran.insert(std::this_thread::get_id());
        });
    });
    std::lock_guard lock(g_hooked_mu);
    for (const auto& id : ran)
        EXPECT_TRUE(g_hooked.contains(id) || id == std::this_thread::get_id()) << "a worker ran without the hook";
}
