/*
 * Moves real files to the Trash and checks which Trash folder takes them, what name they get there
 * and what their record says. The tests point XDG_DATA_HOME below a fresh temporary folder, so the
 * home Trash starts empty, with items in "files" and records in "info". Tests that need a second
 * disk use /dev/shm or mount a small one, and skip where that cannot be had. The last test runs
 * itself again in a child process as another user, since permission bits do not hold root back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "vyre/platform/trash.hpp"
#include "vyre/testing/child.hpp"
#include "vyre/testing/temp_home.hpp"

namespace fs = std::filesystem;
using vyre::platform::move_to_trash;
using vyre::testing::make_temp_dir;
using vyre::testing::read_text;
using vyre::testing::write_text;

namespace {

TEST(Trash, MovesByRenameWithARecordAndFreeNames) {
    const fs::path base = make_temp_dir("trash");
    ::setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
    // The space and the percent sign are there for the record: its Path line must escape them,
    // while the name in the Trash keeps them as they are.
    const fs::path victim = base / "game" / "content" / "cars" / "my car%";
    write_text(victim / "data.ini", "x");
    struct stat before {};
    ASSERT_EQ(::stat((victim / "data.ini").c_str(), &before), 0);
    ASSERT_TRUE(move_to_trash(victim));
    EXPECT_FALSE(fs::exists(victim));
    const fs::path trash = base / "data" / "Trash";
    struct stat after {};
    ASSERT_EQ(::stat((trash / "files" / "my car%" / "data.ini").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino); // moved, never copied
    const std::string info = read_text(trash / "info" / "my car%.trashinfo");
    // Path is percent-encoded: the space becomes %20 and the percent sign %25, but the slashes
    // stay.
    const std::string want = "[Trash Info]\nPath=" + (base / "game/content/cars").string() + "/my%20car%25\nDeletionDate=";
    EXPECT_TRUE(info.starts_with(want)) << info;
    EXPECT_EQ(info.size(), want.size() + 20); // YYYY-MM-DDThh:mm:ss and a line feed

    // The first item still holds its name in the Trash, so the second one and its record must both
    // take the suffix ".2" and overwrite nothing.
    write_text(victim / "again.ini", "y");
    ASSERT_TRUE(move_to_trash(victim));
    EXPECT_TRUE(fs::exists(trash / "files" / "my car%.2" / "again.ini"));
    EXPECT_TRUE(fs::exists(trash / "info" / "my car%.2.trashinfo"));

    auto missing = move_to_trash(base / "nothing");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("No such file or directory (os error 2)"), std::string::npos);
}

TEST(Trash, AnotherDeviceUsesTheTrashAtItsTop) {
    struct stat shm {}, home {};
    const fs::path base = make_temp_dir("trash2");
    // A rename cannot cross devices, so the test says something only when st_dev differs between
    // /dev/shm and the temporary folder.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(base.c_str(), &home) != 0 || shm.st_dev == home.st_dev)
        GTEST_SKIP() << "no second device to try";
    ::setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
    const fs::path top = "/dev/shm";
    const fs::path trash = top / (".Trash-" + std::to_string(::getuid()));
    // Remembered for the clean-up: a Trash that was there before may hold somebody's items, so the
    // whole folder is removed only if this test caused it to be made.
    const bool trash_was_there = fs::exists(trash);
    char tmpl[] = "/dev/shm/vyre-trash-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path victim = fs::path(tmpl) / "old";
    write_text(victim / "f.txt", "x");
    ASSERT_TRUE(move_to_trash(victim));
    EXPECT_FALSE(fs::exists(base / "data" / "Trash" / "files"));
    // Its record names it; then the shared folder is left as it was.
    bool found = false;
    std::error_code ec;
    // Other items may have records here too, so the right one is found by its Path line, and only
    // that record and its item are removed. If the folder is missing, the error code overload
    // gives an empty loop and found stays false.
    for (const auto& e : fs::directory_iterator(trash / "info", ec)) {
        const std::string text = read_text(e.path());
        if (text.find("Path=" + (fs::path(tmpl) / "old").string() + "\n") == std::string::npos) continue;
        // stem() drops only the last extension, so a record "old.2.trashinfo" leads to the item
        // "files/old.2".
        const std::string stem = e.path().stem().string();
        found = fs::exists(trash / "files" / stem / "f.txt");
        fs::remove_all(trash / "files" / stem, ec);
        fs::remove(e.path(), ec);
    }
    EXPECT_TRUE(found);
    fs::remove_all(tmpl, ec);
    if (!trash_was_there) fs::remove_all(trash, ec);
}

TEST(Trash, ALinkedFolderUsesTheTrashOfTheDiskItReallyLiesOn) {
    struct stat shm {}, home {};
    const fs::path base = make_temp_dir("trash3");
    if (::stat("/dev/shm", &shm) != 0 || ::stat(base.c_str(), &home) != 0 || shm.st_dev == home.st_dev)
        GTEST_SKIP() << "no second device to try";
    ::setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
    char tmpl[] = "/dev/shm/vyre-trash-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path other = tmpl;
    const fs::path trash = fs::path("/dev/shm") / (".Trash-" + std::to_string(::getuid()));
    const bool trash_was_there = fs::exists(trash);
    // The game's cars folder is a link to the other disk.
    fs::create_directories(other / "cars" / "car");
    write_text(other / "cars" / "car" / "data.ini", "x");
    fs::create_directories(base / "game" / "content");
    // The path handed over starts on the home's device, but the car behind this link lies on
    // /dev/shm. Judging the device by the path as written would choose the wrong Trash.
    fs::create_symlink(other / "cars", base / "game" / "content" / "cars");
    ASSERT_TRUE(move_to_trash(base / "game" / "content" / "cars" / "car"));
    EXPECT_FALSE(fs::exists(other / "cars" / "car"));
    // The link's target is a folder inside the disk, not its top, so no Trash may appear beside
    // the car.
    EXPECT_FALSE(fs::exists(other / "cars" / (".Trash-" + std::to_string(::getuid()))));
    bool found = false;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(trash / "info", ec)) {
        // The record must hold the resolved path below /dev/shm, not the one through the link that
        // was passed in.
        if (read_text(e.path()).find("Path=" + (other / "cars" / "car").string() + "\n") == std::string::npos) continue;
        const std::string stem = e.path().stem().string();
        found = read_text(trash / "files" / stem / "data.ini") == "x";
        fs::remove_all(trash / "files" / stem, ec);
        fs::remove(e.path(), ec);
    }
    EXPECT_TRUE(found);
    fs::remove_all(other, ec);
    if (!trash_was_there) fs::remove_all(trash, ec);
}

TEST(Trash, SeveralPathsInOneOperationEachWithItsResult) {
    const fs::path base = make_temp_dir("trash4");
    ::setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
    write_text(base / "a.ini", "a");
    write_text(base / "b.ini", "b");
    const fs::path paths[] = {base / "a.ini", base / "gone.ini", base / "b.ini"};
    // Results come in the order of the paths, and the missing file in the middle must not keep the
    // third from being moved.
    auto results = move_to_trash(std::span<const fs::path>(paths));
    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(results[0]);
    EXPECT_FALSE(results[1]);
    EXPECT_TRUE(results[2]);
    EXPECT_EQ(read_text(base / "data" / "Trash" / "files" / "b.ini"), "b");
}

// A disk whose top folder the player cannot write has no Trash of its own: the home Trash takes a
// copy. With no usable home Trash either, nothing moves and nothing is deleted.
TEST(Trash, WithoutATrashOnItsDiskTheHomeTrashTakesACopyAndNothingIsEverDeleted) {
    // Taken only in the child that run_test_child starts further down; the argument is the mounted
    // disk. The parent finds no argument and goes on to set that disk up.
    if (auto arg = vyre::testing::child_argument()) {
        const fs::path car = *arg / "game" / "car";
        // This folder is not on the mounted disk, so the item cannot be renamed into it: its
        // content has to be copied and the source removed afterwards.
        const fs::path data = vyre::testing::make_temp_dir("data");
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        ASSERT_TRUE(move_to_trash(car)) << move_to_trash(car).error();
        EXPECT_FALSE(fs::exists(car));
        EXPECT_EQ(read_text(data / "Trash" / "files" / "car" / "data.ini"), "mine");
        EXPECT_TRUE(read_text(data / "Trash" / "info" / "car.trashinfo").find("Path=" + car.string() + "\n") != std::string::npos);

        const fs::path car2 = *arg / "game" / "car2";
        const fs::path locked = vyre::testing::make_temp_dir("locked");
        // The owner may read and enter but not write, so no Trash can be made below this folder.
        fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
        ::setenv("XDG_DATA_HOME", locked.c_str(), 1);
        auto refused = move_to_trash(car2);
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().find("cannot be created"), std::string::npos) << refused.error();
        EXPECT_EQ(read_text(car2 / "data.ini"), "kept");
        return;
    }
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a disk for the test needs root";
    char tmpl[] = "/tmp/vyre-trashdisk-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path disk = tmpl;
    ::chmod(disk.c_str(), 0755);
    std::string why;
    if (!vyre::testing::mount_small_disk(disk, 4 << 20, &why)) {
        fs::remove_all(disk);
        GTEST_SKIP() << why;
    }
    // The disk's top belongs to root (0755); the game on it belongs to the player.
    write_text(disk / "game" / "car" / "data.ini", "mine");
    write_text(disk / "game" / "car2" / "data.ini", "kept");
    for (const auto& e : fs::recursive_directory_iterator(disk / "game")) ASSERT_EQ(::chown(e.path().c_str(), 65534, 65534), 0);
    // Taking car out of game needs write permission on game itself, and the recursive iterator
    // does not visit the folder it starts from. 65534 is the user the child runs as.
    ASSERT_EQ(::chown((disk / "game").c_str(), 65534, 65534), 0);
    auto end = vyre::testing::run_test_child(disk, {.unprivileged = true});
    // Unmounted before the result is checked, so a failed child leaves no disk mounted.
    vyre::testing::unmount_disk(disk);
    fs::remove_all(disk);
    EXPECT_TRUE(end.passed()) << end.output;
}

} // namespace
