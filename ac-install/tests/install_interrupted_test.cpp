// Mod installs that are cut short (a full disk, the program killed at a chosen file) end with the
// game's copy as it was or as it became, never a mix; a clean install across disks builds the new
// copy before the old one goes, and the old one goes to the Trash of the disk it lies on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "ac/install/install.hpp"
#include "ac/install/scan.hpp"
#include "archive_builders.hpp"
#include "vyre/platform/file.hpp"
#include "vyre/platform/trash.hpp"
#include "vyre/testing/child.hpp"
#include "vyre/testing/os_errors.hpp"
#include "vyre/platform/text.hpp"
#include "vyre/testing/temp_home.hpp"

namespace fs = std::filesystem;
using namespace ac::install;
using testarc::read_file;
using testarc::write_file;
using vyre::testing::make_temp_dir;

namespace {

const std::string kCar = R"({"name": "New Car", "version": "2"})";

// A game below `base`, with the Trash of the home below it too.
struct Game {
    fs::path base, game, cars;
    explicit Game(fs::path b) : base(std::move(b)), game(base / "game"), cars(game / "content" / "cars") {
        fs::create_directories(cars);
        write_file(game / "acs.exe", "MZ");
        vyre::testing::set_env("XDG_DATA_HOME", vyre::platform::path_utf8(base / "xdg"));
        vyre::testing::unset_env("AC_INSTALL_DELETE_INSTEAD_OF_RECYCLE");
    }
    std::vector<ModInstallResult> install(const std::vector<fs::path>& sources, ModAction action) {
        auto scan = scan_mod_sources(game, "7", sources, {});
        std::vector<ModChoice> choices;
        for (const auto& it : scan.items) choices.push_back({it.index, action});
        return install_mod_items(game, scan.items, scan.staging_folder, choices, {});
    }
};

// Every name below `dir` that an install of ours leaves only when it did not finish, and any Trash
// made inside the game (where no desktop shows it).
std::vector<std::string> leftovers(const fs::path& dir) {
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = vyre::testing::path_text(it->path().filename());
        if (name.starts_with(".vizido-") || name.starts_with(".vyre-") || name.starts_with(".Trash")) found.push_back(vyre::testing::path_text(it->path().lexically_relative(dir)));
    }
    return found;
}

void installed_car(const fs::path& car, int files) {
    write_file(car / "ui" / "ui_car.json", R"({"name":"Old"})");
    for (int i = 0; i < files; ++i) write_file(car / "data" / ("f" + std::to_string(i) + ".ini"), "old-" + std::to_string(i));
    write_file(car / "mine.txt", "the player's own file");
}

void new_car(const fs::path& car, int files) {
    write_file(car / "ui" / "ui_car.json", kCar);
    for (int i = 0; i < files; ++i) write_file(car / "data" / ("f" + std::to_string(i) + ".ini"), "new-" + std::to_string(i));
    write_file(car / "data" / "only_new.ini", "new");
}

void expect_old_car(const fs::path& car, int files) {
    EXPECT_EQ(read_file(car / "ui" / "ui_car.json"), R"({"name":"Old"})");
    for (int i = 0; i < files; ++i) EXPECT_EQ(read_file(car / "data" / ("f" + std::to_string(i) + ".ini")), "old-" + std::to_string(i));
    EXPECT_EQ(read_file(car / "mine.txt"), "the player's own file");
    EXPECT_FALSE(fs::exists(car / "data" / "only_new.ini"));
    EXPECT_EQ(leftovers(car), std::vector<std::string>{});
}

// A merge that meets a full disk gives the old copy back and says why, on a small disk mounted for
// the test where the machine allows it, else on one the platform layer says is full.
TEST(InterruptedInstall, AMergeOnAFullDiskGivesTheOldCopyBack) {
    Game g(make_temp_dir("full"));
    std::string why;
    const bool mounted = vyre::testing::mount_small_disk(g.cars, 1 << 20, &why);
    installed_car(g.cars / "car", 4);
    new_car(g.base / "drop" / "car", 4);
    write_file(g.base / "drop" / "car" / "data" / "big.bin", std::string(2 << 20, 'b'));
    if (!mounted) {
        std::cout << "[ NOTE     ] " << why << "; the full disk is simulated\n";
        vyre::platform::testing::fill_disk_after(1 << 20);
    }
    auto r = g.install({g.base / "drop" / "car"}, ModAction::Install);
    vyre::platform::testing::fill_disk_after(std::nullopt);
    ASSERT_EQ(r.size(), 1u);
    ASSERT_TRUE(r[0].message);
    EXPECT_TRUE(r[0].message->ends_with(": " + vyre::testing::os_errors::text(vyre::testing::os_errors::disk_full))) << *r[0].message;
    expect_old_car(g.cars / "car", 4);
    EXPECT_FALSE(fs::exists(g.game / "content" / ".vizido-journal"));
    if (mounted) vyre::testing::unmount_disk(g.cars);
}

// The program killed after the second file of a merge: the car is a mix until the next start puts
// the old copy back, from an archive (files moved out of the staging folder) and from a dropped
// folder (files copied).
TEST(InterruptedInstall, AMergeKilledMidwayIsPutBackAtTheNextStart) {
    if (auto arg = vyre::testing::child_argument()) {
        Game g(*arg);
        ac::install::testing::after_each_installed_file([](std::uint64_t n) {
            if (n == 2) vyre::testing::die_now();
        });
        const fs::path source = fs::exists(g.base / "car.zip") ? g.base / "car.zip" : g.base / "drop" / "car";
        g.install({source}, ModAction::Install);
        return; // not reached
    }
    for (bool archive : {true, false}) {
        SCOPED_TRACE(archive ? "archive" : "folder");
        Game g(make_temp_dir("killed"));
        installed_car(g.cars / "car", 6);
        new_car(g.base / "drop" / "car", 6);
        if (archive) {
            std::vector<testarc::ZipItem> items;
            for (const auto& e : fs::recursive_directory_iterator(g.base / "drop" / "car"))
                if (e.is_regular_file())
                    items.push_back({"car/" + testarc::slash_text(e.path().lexically_relative(g.base / "drop" / "car")), read_file(e.path())});
            write_file(g.base / "car.zip", testarc::make_zip(items));
        }
        auto end = vyre::testing::run_test_child(g.base);
        ASSERT_TRUE(end.killed) << end.output;
        // Cut short: two files are new, the others old, and the journal says so.
        int fresh = 0;
        for (int i = 0; i < 6; ++i) fresh += read_file(g.cars / "car" / "data" / ("f" + std::to_string(i) + ".ini")).starts_with("new");
        fresh += read_file(g.cars / "car" / "ui" / "ui_car.json") == kCar;
        fresh += fs::exists(g.cars / "car" / "data" / "only_new.ini");
        EXPECT_EQ(fresh, 2);
        EXPECT_FALSE(fs::is_empty(g.game / "content" / ".vizido-journal"));

        auto found = recover_interrupted_installs(g.game);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_TRUE(found[0].restored);
        EXPECT_EQ(found[0].message, "The installation of \u201CNew Car\u201D was cut short. The copy you had before is back as it "
                                    "was; install it again.");
        expect_old_car(g.cars / "car", 6);
        EXPECT_FALSE(fs::exists(g.game / "content" / ".vizido-journal"));
        EXPECT_TRUE(recover_interrupted_installs(g.game).empty());
    }
}

TEST(InterruptedInstall, AFinishedMergeLeavesNothingBehind) {
    Game g(make_temp_dir("merge"));
    installed_car(g.cars / "car", 3);
    fs::permissions(g.cars / "car" / "data" / "f1.ini", fs::perms::owner_read);
    new_car(g.base / "drop" / "car", 3);
    auto r = g.install({g.base / "drop" / "car"}, ModAction::Install);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_FALSE(r[0].message) << *r[0].message;
    EXPECT_EQ(read_file(g.cars / "car" / "data" / "f1.ini"), "new-1");
    EXPECT_EQ(read_file(g.cars / "car" / "mine.txt"), "the player's own file");
    EXPECT_EQ(leftovers(g.game), std::vector<std::string>{});
}

// The cars folder is a link to another disk (where players keep big mod collections).
struct OtherDisk {
    fs::path dir;
    bool ok = false;
    OtherDisk() {
        auto a = vyre::platform::path_info("/dev/shm", true);
        auto b = vyre::platform::path_info(make_temp_dir("probe"), true);
        if (!a || !b || a->kind != vyre::platform::PathKind::folder || a->device == b->device) return;
        dir = "/dev/shm/vyre-cars-" + std::to_string(std::random_device{}());
        fs::create_directories(dir / "cars");
        ok = true;
    }
    ~OtherDisk() {
        std::error_code ec;
        if (ok) fs::remove_all(dir, ec);
    }
    // The Trash the test's user has at the top of that disk.
    static std::vector<fs::path> trashes() {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator("/dev/shm", ec))
            if (vyre::testing::path_text(e.path().filename()).starts_with(".Trash")) out.push_back(e.path());
        return out;
    }
};

TEST(InterruptedInstall, ACleanInstallAcrossDisksRetiresTheOldCopyToItsOwnDisksTrash) {
    // The other disk is reached through a link, and a Trash at the top of each disk is Linux's
    // (Windows' shell gives every drive its own Recycle Bin itself).
    if (!vyre::testing::kMakesLinks) GTEST_SKIP() << vyre::testing::kNoLinks;
    OtherDisk other;
    if (!other.ok) GTEST_SKIP() << "no second disk to try";
    Game g(make_temp_dir("clean"));
    fs::remove(g.cars);
    fs::create_symlink(other.dir / "cars", g.cars);
    installed_car(other.dir / "cars" / "car", 3);
    write_file(g.base / "car.zip", testarc::make_zip({{"car/ui/ui_car.json", kCar}, {"car/data/f0.ini", "new-0"}}));
    auto r = g.install({g.base / "car.zip"}, ModAction::Clean);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_FALSE(r[0].message) << *r[0].message;
    EXPECT_EQ(read_file(other.dir / "cars" / "car" / "data" / "f0.ini"), "new-0");
    EXPECT_FALSE(fs::exists(other.dir / "cars" / "car" / "mine.txt"));
    EXPECT_EQ(leftovers(other.dir), std::vector<std::string>{}); // no Trash of its own in the cars folder either
    // The old car is in the Trash of the disk it lay on, where the desktop's Trash shows it.
    bool found = false;
    std::error_code ec;
    for (const fs::path& trash : OtherDisk::trashes())
        for (const auto& e : fs::directory_iterator(trash / "info", ec)) {
            if (read_file(e.path()).find("Path=" + vyre::testing::path_text(other.dir / "cars" / "car") + "\n") == std::string::npos) continue;
            found = read_file(trash / "files" / e.path().stem() / "mine.txt") == "the player's own file";
            fs::remove_all(trash / "files" / e.path().stem(), ec);
            fs::remove(e.path(), ec);
        }
    EXPECT_TRUE(found);
}

// Killed while the new copy is built beside the old one (copied from a dropped folder, file by
// file): the old one stays installed. Killed once the old one is retired: the next start puts the
// complete new one in its place.
TEST(InterruptedInstall, ACleanInstallKilledIsPutRightAtTheNextStart) {
    if (auto arg = vyre::testing::child_argument()) {
        Game g(*arg);
        const bool after_retire = fs::exists(g.base / "after-retire");
        auto scan = scan_mod_sources(g.game, "7", {g.base / "drop" / "car"}, {});
        if (!after_retire) {
            ac::install::testing::after_each_installed_file([](std::uint64_t n) {
                if (n == 2) vyre::testing::die_now();
            });
            install_mod_items(g.game, scan.items, scan.staging_folder, {{0, ModAction::Clean}}, {});
        } else {
            TreeCopy copy{g.game, "New Car", scan.items[0].source_dir, g.cars / "car", false,
                          [](const fs::path& old) -> std::expected<void, std::string> {
                              if (auto r = retire_old_version(old); !r) return r;
                              vyre::testing::die_now();
                          }};
            (void)copy_staged_tree(copy);
        }
        return; // not reached
    }
    struct Case {
        bool after_retire;
        const char* message;
    } cases[] = {
        {false, "The installation of \u201CNew Car\u201D was cut short. The copy you had before is still installed; install it again."},
        {true, "The installation of \u201CNew Car\u201D was cut short after the old version was retired, and has now been finished."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.after_retire);
        Game g(make_temp_dir("cleankill"));
        installed_car(g.cars / "car", 3);
        new_car(g.base / "drop" / "car", 5);
        if (c.after_retire) write_file(g.base / "after-retire", "");
        auto end = vyre::testing::run_test_child(g.base);
        ASSERT_TRUE(end.killed) << end.output;
        auto found = recover_interrupted_installs(g.game);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].message, c.message);
        if (c.after_retire) {
            for (int i = 0; i < 5; ++i) EXPECT_EQ(read_file(g.cars / "car" / "data" / ("f" + std::to_string(i) + ".ini")), "new-" + std::to_string(i));
            if (testarc::kOwnTrash) {
                EXPECT_EQ(read_file(g.base / "xdg" / "Trash" / "files" / "car" / "mine.txt"), "the player's own file");
            }
            EXPECT_FALSE(fs::exists(g.cars / "car" / "mine.txt"));
        } else {
            expect_old_car(g.cars / "car", 3);
        }
        EXPECT_EQ(leftovers(g.cars), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(g.game / "content" / ".vizido-journal"));
    }
}

} // namespace
