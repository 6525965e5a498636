/*
 * Checks the file layer on real temporary folders: what path_info tells about each kind of entry,
 * what File opens or refuses, how ReplacingFile swaps a target, how errors and over-long paths are
 * recognised, and how far ThreadUtf8Locale reaches. write_at answers with a std::error_code, which
 * is false when nothing went wrong, so ASSERT_FALSE around a write means that it worked; closing,
 * committing, renaming and removing are read the same way. Calls that hand back a value, such as
 * path_info and open_read, are true on success instead.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "vyre/platform/file.hpp"
#include "vyre/platform/fs.hpp"
#include "vyre/platform/locale.hpp"
#include "vyre/testing/temp_home.hpp"

namespace fs = std::filesystem;
using namespace vyre::platform;
using vyre::testing::make_temp_dir;
using vyre::testing::read_text;
using vyre::testing::write_text;

namespace {

TEST(PathInfo, KindsSizesTimesAndLinks) {
    const fs::path dir = make_temp_dir("info");
    write_text(dir / "f.bin", "12345");
    fs::create_directory(dir / "sub");
    fs::create_symlink(dir / "f.bin", dir / "link");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    // follow decides the answer for the link: the same name is a link without it and a file with
    // it. A missing name, and a path that runs through a file, are still successful answers, with
    // the kind missing.
    struct Case {
        const char* name;
        bool follow;
        PathKind kind;
    } cases[] = {{"f.bin", false, PathKind::file},     {"sub", false, PathKind::folder},
                 {"link", false, PathKind::link},      {"link", true, PathKind::file},
                 {"pipe", true, PathKind::other},      {"none", false, PathKind::missing},
                 {"f.bin/x", false, PathKind::missing}};
    for (const auto& c : cases) {
        auto info = path_info(dir / c.name, c.follow);
        ASSERT_TRUE(info) << c.name;
        EXPECT_EQ(info->kind, c.kind) << c.name;
    }
    auto f = path_info(dir / "f.bin", false);
    EXPECT_EQ(f->size, 5u);
    // A direct stat call gives the expected time, device and inode, so the time is compared down
    // to the nanosecond.
    struct stat st {};
    ASSERT_EQ(::stat((dir / "f.bin").c_str(), &st), 0);
    EXPECT_EQ(f->modified, (FileTime{st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)}));
    EXPECT_EQ(f->device, static_cast<std::uint64_t>(st.st_dev));
    EXPECT_EQ(f->id, static_cast<std::uint64_t>(st.st_ino));
}

TEST(File, ReadsOnlyRegularFilesAndNeverWritesThroughALink) {
    const fs::path dir = make_temp_dir("file");
    // A named pipe is refused at once instead of waiting for a writer; so is a folder.
    ASSERT_EQ(::mkfifo((dir / "pipe.zip").c_str(), 0600), 0);
    auto pipe = File::open_read(dir / "pipe.zip");
    ASSERT_FALSE(pipe);
    EXPECT_EQ(pipe.error().value(), EINVAL);
    EXPECT_EQ(File::open_read(dir).error().value(), EISDIR);
    EXPECT_TRUE(is_not_found(File::open_read(dir / "none").error()));

    // The link's target already has content, so a create that followed the link would cut it to
    // nothing. The call must fail with ELOOP and leave the text as it was.
    write_text(dir / "victim", "keep");
    fs::create_symlink(dir / "victim", dir / "out.txt");
    auto through = File::create(dir / "out.txt");
    ASSERT_FALSE(through);
    EXPECT_EQ(through.error().value(), ELOOP);
    EXPECT_EQ(read_text(dir / "victim"), "keep");
    EXPECT_FALSE(File::create_new(dir / "victim"));

    auto w = File::create(dir / "data.bin");
    ASSERT_TRUE(w);
    // Writes go by offset, not by a moving position: the later half is written first, and the file
    // still ends as abcdef.
    ASSERT_FALSE(w->write_at(3, "def", 3));
    ASSERT_FALSE(w->write_at(0, "abc", 3));
    // The second time is the modification time checked below. It is set after the writes, as a
    // write would move it to the present.
    ASSERT_FALSE(w->set_times(FileTime{1000, 0}, FileTime{1'600'000'000, 500}));
    ASSERT_FALSE(w->close());
    auto info = path_info(dir / "data.bin", false);
    EXPECT_EQ(info->modified, (FileTime{1'600'000'000, 500}));
    auto r = File::open_read(dir / "data.bin");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r->size(), 6u);
    char buf[8] = {};
    // Eight bytes are asked for at offset 2 of a 6-byte file, so only 4 are left to read.
    EXPECT_EQ(*r->read_at(2, buf, 8), 4u); // short only at the end
    EXPECT_EQ(std::string(buf, 4), "cdef");
}

TEST(ReplacingFile, TheTargetIsOldOrNewWhole) {
    const fs::path dir = make_temp_dir("repl");
    write_text(dir / "engine.ini", "old");
    // Without its write bit the target can't be opened for writing by an ordinary user, so the
    // commit further down must not depend on doing that.
    fs::permissions(dir / "engine.ini", fs::perms::owner_read);
    {
        auto r = ReplacingFile::begin(dir / "engine.ini");
        ASSERT_TRUE(r);
        EXPECT_TRUE(is_replacing_temp_name(r->temporary()));
        ASSERT_FALSE(r->file().write_at(0, "half", 4));
        EXPECT_EQ(read_text(dir / "engine.ini"), "old");
    } // never committed: the temporary file goes, the target stays
    // One entry in the folder means that only the target is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    EXPECT_EQ(read_text(dir / "engine.ini"), "old");
    auto r = ReplacingFile::begin(dir / "engine.ini");
    ASSERT_TRUE(r);
    ASSERT_FALSE(r->file().write_at(0, "new", 3));
    ASSERT_FALSE(r->commit()); // a read-only target is replaced too
    EXPECT_EQ(read_text(dir / "engine.ini"), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    EXPECT_FALSE(remove_file(dir / "engine.ini"));
    EXPECT_FALSE(remove_file(dir / "engine.ini")); // already gone: no error
    write_text(dir / "a", "a");
    write_text(dir / "b", "b");
    EXPECT_FALSE(rename_replacing(dir / "a", dir / "b"));
    EXPECT_EQ(read_text(dir / "b"), "a");
}

TEST(File, FullDisksLongNamesAndOtherDisksAreToldApart) {
    const fs::path dir = make_temp_dir("errs");
    auto space = free_space(dir);
    ASSERT_TRUE(space);
    EXPECT_GT(*space, 0u);
    // 300 bytes is over the 255 that a single name may have.
    EXPECT_TRUE(is_name_too_long(File::create(dir / std::string(300, 'x')).error()));
    EXPECT_TRUE(is_disk_full(disk_full_error()));
    EXPECT_FALSE(is_disk_full(std::error_code(EACCES, std::system_category())));
    EXPECT_TRUE(is_cross_device(std::error_code(EXDEV, std::system_category())));

    // A full disk simulated where a test cannot mount a small one.
    vyre::platform::testing::fill_disk_after(10);
    auto w = File::create(dir / "f");
    // The simulated limit also shows in free_space, so a check made before writing sees the same
    // 10 bytes.
    EXPECT_EQ(*free_space(dir), 10u);
    EXPECT_FALSE(w->write_at(0, "12345678", 8));
    // The first write used 8 of the 10 bytes, so these 3 no longer fit in the remaining 2.
    const std::error_code full = w->write_at(8, "123", 3);
    // The limit was set by a plain call and not by an object that ends with the scope, so it is
    // lifted by hand, before any of the checks that follow.
    vyre::platform::testing::fill_disk_after(std::nullopt);
    EXPECT_TRUE(is_disk_full(full));
    EXPECT_EQ(os_error_text(full), "No space left on device (os error 28)");
}

// The limits the kernel refuses a path at, told before anything is made: 255 bytes a name (a
// Japanese name of 100 characters is 300), 4,096 bytes a path.
TEST(File, PathsPastTheSystemsLimitsAreToldBeforehand) {
    std::string japanese;
    // Each character takes three bytes in UTF-8, so 100 of them make a 300-byte name: the limit
    // counts bytes, not characters.
    for (int i = 0; i < 100; ++i) japanese += "\xE5\x90\x8D";
    // Each level adds a slash and 200 bytes, 201 in all. No single name is too long, so only the
    // length of the whole path decides: 20 levels stay below 4,096 bytes and 21 go past it.
    auto deep = [](int levels) {
        fs::path p = "/";
        for (int i = 0; i < levels; ++i) p /= std::string(200, 'p');
        return p;
    };
    const struct {
        fs::path path;
        bool too_long;
    } cases[] = {
        {fs::path("/games") / std::string(255, 'n'), false},
        {fs::path("/games") / std::string(256, 'n'), true},
        {fs::path("/games") / japanese, true},
        {deep(20), false}, // 4,020 bytes
        {deep(21), true},  // 4,221 bytes
        {"relative/name", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.native().size());
        EXPECT_EQ(path_too_long(c.path), c.too_long);
    }
    // Those it tells are the ones the kernel refuses.
    EXPECT_TRUE(is_name_too_long(File::create(make_temp_dir("long") / japanese).error()));
}

TEST(ThreadUtf8Locale, MultibyteTextIsUtf8InItsScopeOnly) {
    // The process starts from the C locale, where a character is one byte, so a larger MB_CUR_MAX
    // inside the scope can only come from the guard.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(MB_CUR_MAX, 1u);
    {
        ThreadUtf8Locale utf8;
        EXPECT_GT(MB_CUR_MAX, 1u);
        wchar_t w = 0;
        // The two bytes C3 A4 form one character, and mbtowc answers with the number of bytes it
        // used.
        EXPECT_EQ(std::mbtowc(&w, "\xC3\xA4", 2), 2);
        EXPECT_EQ(w, L'\u00E4');
    }
    EXPECT_EQ(MB_CUR_MAX, 1u);
}

} // namespace
