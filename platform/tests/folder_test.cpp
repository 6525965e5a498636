/*
 * Checks Folder, an open directory that lists its entries and looks up, opens or reads names
 * relative to itself. A default-made Folder is not open, and calls on it answer with a failure.
 * Folder::read_file is compared with the free read_file, so both must refuse the same files with
 * the same text. The last test drops a file from the page cache to see whether a read reports
 * waiting for the disk, and skips that part on file systems held in memory.
 */
#include "vyre/platform/folder.hpp"
#include "vyre/platform/fs.hpp"
#include "vyre/testing/temp_home.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace fs = std::filesystem;
using vyre::platform::Folder;
using vyre::testing::make_temp_dir;
using vyre::testing::write_text;

TEST(Folder, ListsEntriesWithTheirKindsAndAnswersAboutNames) {
    const fs::path dir = make_temp_dir();
    write_text(dir / "ui_car.json", "{}");
    fs::create_directories(dir / "skins" / "red");
    fs::create_directory_symlink(dir / "skins", dir / "linked");
    // The link's target is never made, so looking at the link itself and following it must give
    // different answers.
    fs::create_symlink(dir / "gone", dir / "dangling");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);

    const Folder f = Folder::open(dir);
    ASSERT_TRUE(f.is_open());
    for (int pass = 0; pass < 2; ++pass) { // a second listing starts from the beginning again
        const auto entries = f.list();
        ASSERT_TRUE(entries);
        std::map<std::string, Folder::Kind> kinds;
        for (const auto& e : *entries) kinds[e.name] = e.kind;
        // Both links are expected as links, whatever they point to: a listing describes the entry
        // and does not follow it.
        const std::map<std::string, Folder::Kind> want = {{"ui_car.json", Folder::Kind::file},
                                                          {"skins", Folder::Kind::folder},
                                                          {"linked", Folder::Kind::link},
                                                          {"dangling", Folder::Kind::link},
                                                          {"pipe", Folder::Kind::other}};
        // Some file systems leave the type to a query; every name is there either way.
        ASSERT_EQ(kinds.size(), want.size());
        // want.at throws for a name that isn't expected. Together with the equal sizes checked
        // just before, this proves that the two sets of names are the same, without entries for
        // the folder itself or its parent.
        for (const auto& [name, kind] : kinds) EXPECT_TRUE(kind == want.at(name) || kind == Folder::Kind::unknown) << name;
    }

    // The second argument says whether a link is followed: linked is a link without it and a
    // folder with it.
    EXPECT_EQ(f.kind_of("linked", false), Folder::Kind::link);
    EXPECT_EQ(f.kind_of("linked", true), Folder::Kind::folder);
    EXPECT_EQ(f.kind_of("dangling", false), Folder::Kind::link);
    EXPECT_EQ(f.kind_of("dangling", true).error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(f.kind_of("missing", false).error(), std::errc::no_such_file_or_directory);
    // Going through a file as if it were a folder is told apart from a name that doesn't exist.
    EXPECT_EQ(f.kind_of("ui_car.json/x", false).error(), std::errc::not_a_directory);
    EXPECT_EQ(f.kind_of("linked/red", false), Folder::Kind::folder); // a path below the folder
    EXPECT_EQ(Folder().kind_of("x", false).error(), std::errc::bad_file_descriptor);

    // A link to a folder opens as that folder; a file, a dangling link or a missing name does not.
    const Folder linked = f.open_sub("linked");
    ASSERT_TRUE(linked.is_open());
    EXPECT_EQ(linked.kind_of("red", false), Folder::Kind::folder);
    for (const char* name : {"ui_car.json", "dangling", "missing"}) EXPECT_FALSE(f.open_sub(name).is_open()) << name;
    EXPECT_FALSE(Folder::open(dir / "ui_car.json").is_open());
    EXPECT_FALSE(Folder().list());
}

TEST(Folder, ReadsAsReadFileDoes) {
    const fs::path dir = make_temp_dir();
    write_text(dir / "ui_skin.json", "{\"skinname\": \"Red\"}");
    write_text(dir / "big.json", std::string(100, 'x'));
    fs::create_directories(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    const Folder f = Folder::open(dir);
    // Starts as true so that a successful read has to clear it, not merely leave it alone.
    bool missing = true;
    EXPECT_EQ(f.read_file("ui_skin.json", 1000, &missing), "{\"skinname\": \"Red\"}");
    EXPECT_FALSE(missing);
    EXPECT_FALSE(f.read_file("folder/none.json", 1000, &missing));
    EXPECT_TRUE(missing);
    // Every refusal carries read_file's text for the same file.
    for (const char* name : {"missing", "pipe", "folder", "big.json"}) {
        // The limit of 50 bytes is what refuses big.json, which holds 100; the other three names
        // fail whatever the limit.
        const auto want = vyre::platform::read_file(dir / name, 50);
        const auto got = f.read_file(name, 50, &missing);
        ASSERT_FALSE(got) << name;
        ASSERT_FALSE(want) << name;
        EXPECT_EQ(got.error(), want.error()) << name;
        // Only the absent name counts as missing. The pipe, the folder and the large file exist,
        // so the flag must be written as false for them.
        EXPECT_EQ(missing, std::string(name) == "missing") << name;
    }
}

TEST(Folder, TellsWhetherAReadWaitedForTheDiskAndTakesReadAheadHints) {
    const fs::path dir = make_temp_dir();
    // 200,000 bytes is well below the limit of 1u << 20, or 1,048,576, so size never refuses this
    // file.
    const std::string text(200000, 'x');
    write_text(dir / "cold.json", text);
    const Folder f = Folder::open(dir);
    bool waited = true;
    EXPECT_EQ(f.read_file("cold.json", 1u << 20, nullptr, &waited), text);
    EXPECT_FALSE(waited) << "just written, so in memory";
    EXPECT_TRUE(f.prefetch("cold.json"));
    EXPECT_FALSE(f.prefetch("missing.json"));
    EXPECT_FALSE(Folder().prefetch("cold.json"));

    // Where the file system keeps files on a disk, a file dropped from memory is read from it.
    struct statfs st {};
    // A file system that lives in memory has no disk to read back from, so dropping the file there
    // would prove nothing.
    ASSERT_EQ(::statfs(dir.c_str(), &st), 0);
    if (st.f_type == TMPFS_MAGIC || st.f_type == RAMFS_MAGIC) GTEST_SKIP() << "the temporary folder lives in memory";
    // The data is flushed before the advice because POSIX_FADV_DONTNEED leaves dirty pages in
    // memory. Offset 0 with length 0 covers the whole file.
    const int fd = ::open((dir / "cold.json").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
    EXPECT_EQ(f.read_file("cold.json", 1u << 20, nullptr, &waited), text);
    EXPECT_TRUE(waited);
}
