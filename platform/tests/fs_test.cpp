/*
 * Checks whole-file reading and writing: write_file_atomic must leave either the old or the new
 * content and no temporary file, and read_file must refuse pipes, folders and files over a limit
 * without blocking or reading them. Several tests count the entries of the folder afterwards,
 * since a leftover temporary file would show up there. A failed rename is simulated through
 * fail_atomic_rename_with, where 0 restores normal behaviour. The remaining tests cover setting
 * damaged files aside and recognising files that may not be written.
 */
#include "vyre/platform/fs.hpp"
#include "vyre/testing/temp_home.hpp"
#include "vyre/testing/unprivileged.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <set>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace vyre::platform;
using vyre::testing::make_temp_dir;
using vyre::testing::read_text;
using vyre::testing::write_text;

TEST(WriteFileAtomic, CreatesFolderAndReplacesWhole) {
    // Neither a nor b exists yet, so the write has to make both folders on the way.
    fs::path p = make_temp_dir() / "a" / "b" / "file.ini";
    ASSERT_TRUE(write_file_atomic(p, "first"));
    EXPECT_EQ(read_text(p), "first");
    ASSERT_TRUE(write_file_atomic(p, "second, longer"));
    EXPECT_EQ(read_text(p), "second, longer");
    EXPECT_EQ(std::distance(fs::directory_iterator(p.parent_path()), fs::directory_iterator()), 1);
}

TEST(WriteFileAtomic, FailedRenameLeavesOldFileAndNoTemporary) {
    fs::path dir = make_temp_dir();
    fs::path p = dir / "settings.json";
    write_text(p, "old content");
    vyre::platform::testing::fail_atomic_rename_with(EIO);
    auto r = write_file_atomic(p, "new content");
    // Restored before the first assertion, because a failing ASSERT leaves the test at once and
    // would keep the simulated error on for the tests after it.
    vyre::platform::testing::fail_atomic_rename_with(0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Input/output error (os error 5)");
    EXPECT_EQ(read_text(p), "old content");
    // The single entry is settings.json itself, so the temporary file was removed after the failed
    // rename.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(WriteFileAtomic, TargetThatIsAFolderFailsWithOsText) {
    fs::path p = make_temp_dir() / "race.ini";
    // The inner folder keeps the target from being empty, so it can't simply be replaced. The
    // write has to fail and leave the folder in place.
    fs::create_directories(p / "inner");
    auto r = write_file_atomic(p, "x");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
    EXPECT_TRUE(fs::is_directory(p));
}

TEST(ReadFile, MissingFileGivesOsError2) {
    auto r = read_file(make_temp_dir() / "nope");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

TEST(WriteFileAtomic, ALinkedFileIsWrittenWhereTheLinkPointsAndStaysALink) {
    fs::path dir = make_temp_dir();
    fs::path real = dir / "dotfiles" / "video.ini";
    write_text(real, "old");
    fs::create_directories(dir / "cfg");
    fs::create_symlink(real, dir / "cfg" / "video.ini");
    ASSERT_TRUE(write_file_atomic(dir / "cfg" / "video.ini", "new"));
    // The link itself must survive: replacing it with a plain file would cut the user's folder off
    // from the real one.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "cfg" / "video.ini")));
    EXPECT_EQ(read_text(real), "new");
    // A dangling link is replaced by the file.
    fs::create_symlink(dir / "nowhere", dir / "cfg" / "race.ini");
    ASSERT_TRUE(write_file_atomic(dir / "cfg" / "race.ini", "x"));
    EXPECT_EQ(read_text(dir / "cfg" / "race.ini"), "x");
}

TEST(WriteFileAtomic, NamesNearTheFileSystemLimitCanBeWritten) {
    // A name may have 255 bytes. With 250 already used, a temporary name made by adding more than
    // five characters to the target's would be refused.
    fs::path p = make_temp_dir() / std::string(250, 'a');
    ASSERT_TRUE(write_file_atomic(p, "x"));
    EXPECT_EQ(read_text(p), "x");
}

TEST(ReadFile, ANamedPipeIsRefusedWithoutBlocking) {
    fs::path p = make_temp_dir() / "settings.json";
    // Nobody writes to this pipe, so a plain blocking open for reading would never return.
    ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
    auto r = read_file(p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Invalid argument (os error 22)");
    auto d = read_file(p.parent_path());
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error(), "Is a directory (os error 21)");
}

TEST(WriteFileAtomic, RemovesTemporaryFilesLeftByAKilledWriter) {
    fs::path dir = make_temp_dir();
    // Age decides whether a leftover is dead: five minutes counts as old, while a file written
    // just now may belong to another writer.
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    struct Entry {
        const char* name;
        bool old;
        bool removed;
    };
    // Only the first entry has both the right form of name and the age. Each of the others lacks
    // one of the two and must stay.
    const Entry entries[] = {
        {".vyre-123-0-4567.tmp", true, true},
        {".vyre-123-1-99.tmp", false, false}, // a save still in progress
        {"video.ini.tmp", true, false},       // not ours
        {".vyre-notes.txt", true, false},
    };
    for (const auto& e : entries) {
        write_text(dir / e.name, "x");
        // The time is set after the text is written, since writing would make the file new again.
        if (e.old) fs::last_write_time(dir / e.name, old_time);
    }
    // A folder of that name is never removed.
    fs::create_directories(dir / ".vyre-1-2-3.tmp");
    fs::last_write_time(dir / ".vyre-1-2-3.tmp", old_time);

    // Saving an unrelated file in the same folder is what triggers the clean-up; no separate call
    // is needed.
    ASSERT_TRUE(write_file_atomic(dir / "video.ini", "[VIDEO]\n"));
    for (const auto& e : entries) EXPECT_EQ(fs::exists(dir / e.name), !e.removed) << e.name;
    EXPECT_TRUE(fs::is_directory(dir / ".vyre-1-2-3.tmp"));
    EXPECT_EQ(read_text(dir / "video.ini"), "[VIDEO]\n");
}

TEST(ReadFile, SizeLimitRefusesLargerFilesBeforeReading) {
    fs::path p = make_temp_dir() / "video.ini";
    write_text(p, std::string(100, 'x'));
    // The limit is inclusive: 100 bytes pass a limit of 100 and are refused at 99.
    EXPECT_EQ(read_file(p, 100).value_or("?"), std::string(100, 'x'));
    auto r = read_file(p, 99);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), too_large_text(99));
    // A sparse file of 3 GiB is refused at once, not read.
    fs::path big = p.parent_path() / "big.ini";
    write_text(big, "");
    // Growing an empty file this way stores no data, so the test needs no 3 GiB of disk. The limit
    // of 8u << 20 bytes appears in the message as 8 MiB.
    fs::resize_file(big, 3ull << 30);
    r = read_file(big, 8u << 20);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the file is larger than 8 MiB, more than a file of this kind ever holds");
}

TEST(ReadFile, ReadsWholeFilesOfEverySize) {
    const fs::path dir = make_temp_dir();
    // The sizes lie at and next to 4,096 and 65,536, where a read loop with blocks of such a size
    // could stop early or miss the last byte, and include an empty file.
    for (std::size_t size : {0u, 1u, 4095u, 4096u, 65535u, 65536u, 65537u, 300000u}) {
        std::string text(size, '\0');
        // The 26-letter pattern doesn't line up with blocks of 4,096 or 65,536 bytes, so a block
        // that is lost, repeated or swapped changes the text.
        for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
        const fs::path p = dir / ("f" + std::to_string(size));
        write_text(p, text);
        EXPECT_EQ(read_file(p).value_or("?"), text) << size;
    }
    // The system's own files report no size but have content: they are read to their end.
    const auto status = read_file("/proc/self/status", 1u << 20);
    ASSERT_TRUE(status) << status.error();
    // The start, the end and a line from the middle are checked, since the numbers in this file
    // change from one read to the next.
    EXPECT_TRUE(status->starts_with("Name:")) << *status;
    EXPECT_TRUE(status->ends_with("\n"));
    EXPECT_NE(status->find("VmRSS"), std::string::npos);
}

TEST(WriteFileAtomic, AGivenModeReplacesTheOldOne) {
    auto dir = vyre::testing::make_temp_dir();
    auto p = dir / "secret.json";
    vyre::testing::write_text(p, "old");
    ::chmod(p.c_str(), 0644);
    ASSERT_TRUE(write_file_atomic(p, "new", 0600));
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions, along with the set-id and
    // sticky bits. The old 0644 must not carry over to the new file.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(vyre::testing::read_text(p), "new");
    ASSERT_TRUE(write_file_atomic(dir / "fresh.json", "x", 0600));
    ASSERT_EQ(::stat((dir / "fresh.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(SetAsideDamaged, ASecondDamagedCopyWithinTheSameSecondKeepsTheFirst) {
    fs::path dir = make_temp_dir();
    // The three rounds normally fall within one second, so a name built from the time in seconds
    // alone would collide.
    for (const char* text : {"{first", "{second", "{third"}) {
        write_text(dir / "settings.json", text);
        ASSERT_TRUE(set_aside_damaged(dir / "settings.json"));
    }
    // Contents are collected instead of names: if one copy had overwritten another, a text would
    // be missing from the set.
    std::set<std::string> kept;
    for (const auto& e : fs::directory_iterator(dir)) {
        EXPECT_TRUE(e.path().filename().string().starts_with("settings.json.damaged-")) << e.path();
        kept.insert(read_text(e.path()));
    }
    EXPECT_EQ(kept, (std::set<std::string>{"{first", "{second", "{third"}));
    EXPECT_FALSE(set_aside_damaged(dir / "settings.json")); // nothing left to set aside
}

TEST(IsReadOnlyFile, NoWriteBitsOrNoRightToWrite) {
    auto dir = make_temp_dir();
    write_text(dir / "plain.json", "{}");
    write_text(dir / "kept.json", "{}");
    // Replacing the permissions removes every write bit. Root could still write the file, so
    // asking only whether writing is possible would give a different answer there.
    fs::permissions(dir / "kept.json", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::replace);
    EXPECT_FALSE(is_read_only_file(dir / "plain.json"));
    EXPECT_TRUE(is_read_only_file(dir / "kept.json")) << "read-only on purpose, even for root";
    // A missing file and a folder both count as not read-only.
    EXPECT_FALSE(is_read_only_file(dir / "missing.json"));
    EXPECT_FALSE(is_read_only_file(dir));
}

TEST(IsReadOnlyFile, AnotherUsersFile) {
    // Root may write /etc/passwd, so the check below only means something for an ordinary user. A
    // true answer here ends the test in this process.
    if (vyre::testing::ran_unprivileged_copy()) return;
    EXPECT_TRUE(is_read_only_file("/etc/passwd"));
}
