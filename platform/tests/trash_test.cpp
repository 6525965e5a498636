#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "vyre/platform/trash.hpp"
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
    const std::string want = "[Trash Info]\nPath=" + (base / "game/content/cars").string() + "/my%20car%25\nDeletionDate=";
    EXPECT_TRUE(info.starts_with(want)) << info;
    EXPECT_EQ(info.size(), want.size() + 20); // YYYY-MM-DDThh:mm:ss and a line feed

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
    if (::stat("/dev/shm", &shm) != 0 || ::stat(base.c_str(), &home) != 0 || shm.st_dev == home.st_dev)
        GTEST_SKIP() << "no second device to try";
    ::setenv("XDG_DATA_HOME", (base / "data").c_str(), 1);
    const fs::path top = "/dev/shm";
    const fs::path trash = top / (".Trash-" + std::to_string(::getuid()));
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
    for (const auto& e : fs::directory_iterator(trash / "info", ec)) {
        const std::string text = read_text(e.path());
        if (text.find("Path=" + (fs::path(tmpl) / "old").string() + "\n") == std::string::npos) continue;
        const std::string stem = e.path().stem().string();
        found = fs::exists(trash / "files" / stem / "f.txt");
        fs::remove_all(trash / "files" / stem, ec);
        fs::remove(e.path(), ec);
    }
    EXPECT_TRUE(found);
    fs::remove_all(tmpl, ec);
    if (!trash_was_there) fs::remove_all(trash, ec);
}

} // namespace
