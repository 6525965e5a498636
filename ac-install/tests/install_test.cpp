/*
 * Runs scan_mod_sources and install_mod_items end to end on real temporary folders and checks what
 * ends up on disk. Each test builds an Env with a small game tree and a private Trash, writes mods
 * beside the game as folders or zips, scans them, turns the items into choices and installs them.
 * The staging folder from the scan has to go to the install with the items, because unpacked
 * archives wait there. Outcomes are compared as one list of ids and messages, so their order is
 * checked too.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "ac/install/install.hpp"
#include "ac/install/scan.hpp"
#include "archive_builders.hpp"
#include "vyre/platform/text.hpp"
#include "vyre/testing/temp_home.hpp"

namespace fs = std::filesystem;
using namespace ac::install;
using testarc::read_file;
using testarc::write_file;
using vyre::testing::make_temp_dir;
using vyre::testing::write_text;

namespace {

// Doubles as the marker of the new version: tests compare the installed ui_car.json with these
// exact bytes to tell it from the one it replaced.
const std::string kCar = R"({"name": "New Car", "version": "2"})";

// The settings made here are environment variables of the whole process, so when a test holds
// several Envs, the Trash in force is that of the last one built. XDG_DATA_HOME keeps its value
// after the Env is gone, until the next constructor sets it again.
struct Env {
    fs::path base, game, trash;
    Env() {
        base = make_temp_dir("inst");
        game = base / "game";
        // Only content/cars and apps exist beforehand. A track or a python app therefore also
        // shows that the installer makes missing parent folders.
        fs::create_directories(game / "content" / "cars");
        fs::create_directories(game / "apps");
        write_file(game / "acs.exe", "MZ");
        // The path is worked out but not created, so a test can take a missing folder as proof
        // that nothing was recycled.
        trash = base / "xdg" / "Trash";
        vyre::testing::set_env("XDG_DATA_HOME", vyre::platform::path_utf8(base / "xdg"));
        vyre::testing::unset_env("AC_INSTALL_DELETE_INSTEAD_OF_RECYCLE");
    }
    // Runs on an early return from a failed ASSERT as well, so a test that switched to deleting
    // cannot pass that mode on to the next one.
    ~Env() { vyre::testing::unset_env("AC_INSTALL_DELETE_INSTEAD_OF_RECYCLE"); }
    // A second scan in the same Env takes another job name, as the tests do with "8" and "9", so
    // that it does not share one with the first.
    ModScanOutcome scan(const std::vector<fs::path>& sources, const std::string& job = "7") {
        return scan_mod_sources(game, job, sources, {});
    }
};

// Choices refer to an item by its own index field, not by its place in the vector passed in.
std::vector<ModChoice> all(const std::vector<ModItem>& items, ModAction a = ModAction::Install) {
    std::vector<ModChoice> out;
    for (const auto& it : items) out.push_back({it.index, a});
    return out;
}

// A result without a message is a success and becomes "ok", so a single vector comparison covers
// ids, order and outcome.
std::vector<std::string> messages(const std::vector<ModInstallResult>& r) {
    std::vector<std::string> out;
    for (const auto& e : r) out.push_back(e.id + ":" + e.message.value_or("ok"));
    return out;
}

TEST(ModInstall, OrderProgressAndStagedMoves) {
    Env env;
    write_file(env.base / "pack" / "tracks" / "t" / "ui" / "ui_track.json", R"({"name":"T"})");
    write_file(env.base / "pack" / "tracks" / "t" / "models.ini", "");
    write_file(env.base / "pack" / "apps" / "python" / "myapp" / "myapp.py", "");
    write_file(env.base / "car.zip", testarc::make_zip({{"ui/ui_car.json", kCar}, {"data.ini", "x"}}));
    // The scan lists items by source, here track, app, car, while the results below come back as
    // car, track, app: the installer sets its own order.
    auto scan = env.scan({env.base / "pack", env.base / "car.zip"});
    ASSERT_EQ(scan.items.size(), 3u); // track, app, car
    // Has to be read before the install, because the staged file is gone from this path
    // afterwards. The same id at the destination means the same file on disk was renamed; a copy
    // would have a new one.
    const auto before = testarc::file_id(scan.items[2].source_dir / "data.ini");
    std::vector<ModProgress> seen;
    auto r = install_mod_items(env.game, scan.items, scan.staging_folder, all(scan.items),
                               [&](const ModProgress& p) { seen.push_back(p); });
    EXPECT_EQ(messages(r), (std::vector<std::string>{"car:ok", "t:ok", "myapp:ok"}));
    // Three items give four reports: the first names an item with 0 done, and the closing one has
    // an empty name and 3 of 3.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], (ModProgress{"install", "New Car", 0, 3}));
    EXPECT_EQ(seen[3], (ModProgress{"install", "", 3, 3}));
    EXPECT_EQ(testarc::file_id(env.game / "content/cars/car/data.ini"), before); // moved, not copied
    EXPECT_TRUE(fs::exists(env.base / "pack" / "tracks" / "t" / "models.ini")); // dropped folders stay whole
    EXPECT_TRUE(fs::exists(env.game / "content/tracks/t/models.ini"));
    EXPECT_FALSE(fs::exists(scan.staging_folder));
    EXPECT_FALSE(fs::exists(staging_dir(env.game)));
}

TEST(ModInstall, NothingChosen) {
    Env env;
    write_file(env.base / "car.zip", testarc::make_zip({{"ui/ui_car.json", kCar}}));
    auto scan = env.scan({env.base / "car.zip"});
    std::vector<ModProgress> seen;
    // Neither a skipped item nor index 9, which matches no item, yields a result or an error. The
    // total counts what will be installed, hence the single 0 of 0 report, and the staging folder
    // is still cleared.
    auto r = install_mod_items(env.game, scan.items, scan.staging_folder, {{0, ModAction::Skip}, {9, ModAction::Install}},
                               [&](const ModProgress& p) { seen.push_back(p); });
    EXPECT_TRUE(r.empty());
    EXPECT_EQ(seen, (std::vector<ModProgress>{{"install", "", 0, 0}}));
    EXPECT_FALSE(fs::exists(scan.staging_folder));
}

TEST(ModInstall, SkinsWaitForTheirCar) {
    Env env;
    write_file(env.base / "p" / "new_car" / "ui" / "ui_car.json", kCar);
    write_file(env.base / "s" / "new_car" / "skins" / "red" / "ui_skin.json", R"({"skinname":"Red"})");
    // The skin's source is given first on purpose. The results must still show the car first,
    // since a skin needs its car's folder to be there.
    auto scan = env.scan({env.base / "s", env.base / "p"});
    ASSERT_EQ(scan.items.size(), 2u);
    auto r = install_mod_items(env.game, scan.items, scan.staging_folder, all(scan.items), {});
    EXPECT_EQ(messages(r), (std::vector<std::string>{"new_car:ok", "red:ok"}));

    // A car folder spelled in another case is the skin's car.
    Env cased;
    write_text(cased.game / "content/cars/My_Car/ui/ui_car.json", kCar);
    write_file(cased.base / "s" / "my_car" / "skins" / "blue" / "ui_skin.json", "{}");
    auto scan3 = cased.scan({cased.base / "s"});
    ASSERT_EQ(scan3.items.size(), 1u);
    // The scan already matches my_car with My_Car, and the install then writes into the existing
    // My_Car folder instead of making a second one.
    EXPECT_FALSE(scan3.items[0].problem);
    auto r3 = install_mod_items(cased.game, scan3.items, scan3.staging_folder, all(scan3.items), {});
    EXPECT_EQ(messages(r3), (std::vector<std::string>{"blue:ok"}));
    EXPECT_TRUE(fs::exists(cased.game / "content/cars/My_Car/skins/blue/ui_skin.json"));

    // The car is neither installed nor among the sources, so the skin fails with a message on its
    // own result that names the car.
    Env alone;
    write_file(alone.base / "s" / "other" / "skins" / "red" / "ui_skin.json", "{}");
    auto scan2 = alone.scan({alone.base / "s"});
    auto r2 = install_mod_items(alone.game, scan2.items, scan2.staging_folder, all(scan2.items), {});
    EXPECT_EQ(messages(r2), (std::vector<std::string>{"red:Car \"other\" is not installed"}));
}

TEST(ModInstall, CleanInstallGoesToTheTrash) {
    Env env;
    write_file(env.game / "content/cars/car/ui/ui_car.json", R"({"name":"Old"})");
    // Exists in the old version alone. If it were still there afterwards, the new files would have
    // been merged in instead of replacing the folder.
    write_file(env.game / "content/cars/car/old_only.txt", "old");
    write_file(env.base / "car.zip", testarc::make_zip({{"ui/ui_car.json", kCar}}));
    auto scan = env.scan({env.base / "car.zip"});
    ASSERT_EQ(scan.items.size(), 1u);
    // The zip has ui/ at its top and no car folder, so the id "car" comes from the archive's file
    // name; that id leads to the installed car whose name is read here.
    ASSERT_TRUE(scan.items[0].existing);
    EXPECT_EQ(scan.items[0].existing->name, "Old");
    auto r = install_mod_items(env.game, scan.items, scan.staging_folder, all(scan.items, ModAction::Clean), {});
    EXPECT_EQ(messages(r), (std::vector<std::string>{"car:ok"}));
    EXPECT_FALSE(fs::exists(env.game / "content/cars/car/old_only.txt"));
    EXPECT_EQ(read_file(env.game / "content/cars/car/ui/ui_car.json"), kCar);
    if (!testarc::kOwnTrash) return; // the old version left its place; the Recycle Bin is the shell's
    EXPECT_EQ(read_file(env.trash / "files/car/old_only.txt"), "old");
    // The text is checked up to "DeletionDate=", because the date itself depends on the clock.
    const std::string info = read_file(env.trash / "info/car.trashinfo");
    EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=" + vyre::testing::path_text(env.game / "content/cars/car") + "\nDeletionDate=")) << info;

    // A second clean install finds a free name in the Trash.
    auto scan2 = env.scan({env.base / "car.zip"}, "8");
    install_mod_items(env.game, scan2.items, scan2.staging_folder, all(scan2.items, ModAction::Clean), {});
    // This time the car from the first install is moved out. The name "car" is taken, so both the
    // info file and the folder become "car.2"; the two must agree, as the shared name is what
    // links them.
    EXPECT_TRUE(fs::exists(env.trash / "info/car.2.trashinfo"));
    EXPECT_TRUE(fs::exists(env.trash / "files/car.2/ui/ui_car.json"));
}

TEST(ModInstall, CleanInstallDeletesWhenAskedAndKeepsTheOldOnFailure) {
    Env env;
    write_file(env.game / "content/cars/car/old_only.txt", "old");
    write_file(env.game / "content/cars/car/ui/ui_car.json", "{}");
    write_file(env.base / "car.zip", testarc::make_zip({{"ui/ui_car.json", kCar}}));
    vyre::testing::set_env("AC_INSTALL_DELETE_INSTEAD_OF_RECYCLE", "");
    auto scan = env.scan({env.base / "car.zip"});
    auto r = install_mod_items(env.game, scan.items, scan.staging_folder, all(scan.items, ModAction::Clean), {});
    EXPECT_EQ(messages(r), (std::vector<std::string>{"car:ok"}));
    EXPECT_FALSE(fs::exists(env.game / "content/cars/car/old_only.txt"));
    // The old file is gone after recycling and after deleting alike. That no Trash folder was made
    // is what tells the two apart.
    EXPECT_FALSE(fs::exists(env.trash));
    // Back to recycling for the second half; while deleting is on, the Trash would not be used and
    // its failure could not be seen.
    vyre::testing::unset_env("AC_INSTALL_DELETE_INSTEAD_OF_RECYCLE");
    if (!testarc::kOwnTrash) GTEST_SKIP() << "a Trash that cannot be made: " << testarc::kNoOwnTrash;

    // A Trash that cannot be made: the old version stays whole and nothing new is mixed in.
    write_file(env.game / "content/cars/car/old_only.txt", "old");
    write_file(env.base / "blocker", "a file where the data folder should be");
    // No folder can be created below a regular file, so making the Trash fails whatever rights the
    // test runs with.
    vyre::testing::set_env("XDG_DATA_HOME", vyre::platform::path_utf8(env.base / "blocker"));
    write_file(env.base / "dropped" / "car" / "ui" / "ui_car.json", R"({"name":"Dropped"})");
    auto scan2 = env.scan({env.base / "dropped" / "car"}, "9");
    auto r2 = install_mod_items(env.game, scan2.items, scan2.staging_folder, all(scan2.items, ModAction::Clean), {});
    ASSERT_EQ(r2.size(), 1u);
    ASSERT_TRUE(r2[0].message);
    // Only the start is compared, which leaves the reason after the colon open.
    EXPECT_TRUE(r2[0].message->starts_with("Could not move the old version to the Trash: ")) << *r2[0].message;
    EXPECT_EQ(read_file(env.game / "content/cars/car/old_only.txt"), "old");
    // The first half installed kCar here. Finding {"name":"Dropped"} instead would mean the new
    // version was written although the old one could not be moved.
    EXPECT_EQ(read_file(env.game / "content/cars/car/ui/ui_car.json"), kCar);
}

TEST(ModInstall, MergeReplacesReadOnlyFilesAndKeepsOthers) {
    Env env;
    write_file(env.game / "content/cars/car/ui/ui_car.json", "{}");
    write_file(env.game / "content/cars/car/Data/extra.ini", "mine");
    write_file(env.game / "content/cars/car/Data/engine.ini", "old");
    // Without write permission for anyone, engine.ini cannot simply be opened and overwritten by
    // an ordinary user, yet the merge has to replace it.
    fs::permissions(env.game / "content/cars/car/Data/engine.ini", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    write_file(env.base / "car.zip", testarc::make_zip({{"ui/ui_car.json", kCar}, {"data/engine.ini", "new"}}));
    auto scan = env.scan({env.base / "car.zip"});
    auto r = install_mod_items(env.game, scan.items, scan.staging_folder, all(scan.items), {});
    EXPECT_EQ(messages(r), (std::vector<std::string>{"car:ok"}));
    EXPECT_EQ(read_file(env.game / "content/cars/car/Data/engine.ini"), "new"); // the existing spelling is reused
    EXPECT_EQ(read_file(env.game / "content/cars/car/Data/extra.ini"), "mine");
    // On a case-sensitive file system a careless merge would leave "data" beside "Data", and this
    // list would have three names.
    EXPECT_EQ(vyre::testing::names_in(env.game / "content/cars/car"), (std::vector<std::string>{"Data", "ui"}));
}

TEST(ModInstall, AddOnsNeverReplacePatchFiles) {
    Env env;
    // Lines with "File:" or "directory:" list nothing; the patch's files are those between "file:
    // " and the last colon. The log also has CRLF line ends and spells one path LUA/X.lua, which
    // must match the add-on's lua/x.lua.
    std::string log = "version: 0.2\r\nFile: lua/a.lua: 1\r\ndirectory: lua\r\n";
    for (const char* f : {"LUA/X.lua", "lua/b.lua", "lua/c.lua", "lua/d.lua", "lua/e.lua"})
        log += std::string("file: ") + f + ": 123\r\n";
    write_file(env.game / "extension/installed.log", log);
    const fs::path addon = env.base / "pack" / "extension";
    for (const char* f : {"lua/x.lua", "lua/b.lua", "lua/c.lua", "lua/d.lua", "lua/e.lua"}) write_file(addon / f, "x");
    write_file(addon / "lua/weather/rain/rain.lua", "x");
    // Five of the add-on's files are listed in the log, but the search stops at three, enough for
    // the message.
    EXPECT_EQ(find_csp_conflicts(addon, csp_listed_files(env.game)).size(), 3u);
    EXPECT_TRUE(find_csp_conflicts(addon / "..", {"lua\\a.lua"}).empty());

    auto scan = env.scan({env.base / "pack"});
    ASSERT_EQ(scan.items.size(), 1u);
    auto r = install_mod_items(env.game, scan.items, scan.staging_folder, all(scan.items), {});
    ASSERT_TRUE(r[0].message);
    EXPECT_TRUE(r[0].message->starts_with("It would replace Custom Shaders Patch files (lua/")) << *r[0].message;
    EXPECT_TRUE(r[0].message->ends_with(".lua). Not installed."));
    // rain.lua clashes with nothing, yet it is not installed either: one conflict refuses the
    // whole add-on.
    EXPECT_FALSE(fs::exists(env.game / "extension/lua/weather"));

    // The patch's own records count even without a log line; "File:" and directories never do.
    Env other;
    write_file(other.game / "extension/installed.log", "File: lua/a.lua\ndirectory: lua\n");
    write_file(other.base / "p2" / "extension" / "lua" / "a.lua", "x");
    write_file(other.base / "p2" / "extension" / "lua" / "g" / "f" / "f.lua", "x");
    write_file(other.base / "p3" / "extension" / "installed.log", "x");
    write_file(other.base / "p3" / "extension" / "lua" / "g" / "h" / "h.lua", "x");
    auto scan2 = other.scan({other.base / "p2", other.base / "p3"});
    auto r2 = install_mod_items(other.game, scan2.items, scan2.staging_folder, all(scan2.items), {});
    // The p2 pack goes in although it brings lua/a.lua, because a "File:" line does not claim that
    // file. The p3 pack is refused for bringing an installed.log, which the log itself does not
    // list.
    EXPECT_EQ(messages(r2), (std::vector<std::string>{
                                "f:ok", "h:It would replace Custom Shaders Patch files (installed.log). Not installed."}));
    EXPECT_TRUE(fs::exists(other.game / "extension/lua/a.lua"));
}

TEST(ModInstall, MendedFaults) {
    Env env;
    // A car at an archive's top named by a sound bank ".bank": an empty id is no destination.
    write_file(env.game / "content/cars/keep.txt", "the cars folder itself");
    write_file(env.base / "bank.zip", testarc::make_zip({{"ui/ui_car.json", kCar}, {"sfx/.bank", ""}}));
    // The installed car dropped onto itself.
    write_file(env.game / "content/cars/mine/ui/ui_car.json", kCar);
    write_file(env.game / "content/cars/mine/data.ini", "precious");
    auto scan = env.scan({env.base / "bank.zip", env.game / "content/cars/mine"});
    ASSERT_EQ(scan.items.size(), 2u);
    // content/cars joined with an empty id is the cars folder itself, so a Clean carried out here
    // would remove every installed car. keep.txt would go with them and shows that this did not
    // happen.
    EXPECT_EQ(scan.items[0].id, "");
    // Item 1 is chosen twice but gets one result. Its source and destination are the same folder,
    // so a Clean would move the source away before it could be installed.
    auto r = install_mod_items(env.game, scan.items, scan.staging_folder,
                               {{0, ModAction::Clean}, {1, ModAction::Clean}, {1, ModAction::Install}}, {});
    EXPECT_EQ(messages(r), (std::vector<std::string>{":Unknown destination", "mine:It is the installed copy itself."}));
    EXPECT_EQ(read_file(env.game / "content/cars/keep.txt"), "the cars folder itself");
    EXPECT_EQ(read_file(env.game / "content/cars/mine/data.ini"), "precious");
    EXPECT_FALSE(fs::exists(env.trash / "files"));
}

} // namespace
