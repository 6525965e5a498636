/*
 * Checks path queries, positioned reads and writes, replacement of a whole file, error
 * classification, path limits and the recycle bin against real files. The file tests set up a
 * temporary folder with the standard library or Win32 calls, run the platform call, then look at
 * the outcome by another route, such as reading the text back or counting the folder's entries.
 * Calls that return a std::error_code are checked for false, since false there means no error,
 * while calls that return a value or an error are checked for true.
 */
#include <gtest/gtest.h>

#include "vyre/platform/file.hpp"
#include "vyre/platform/fs.hpp"
#include "vyre/platform/locale.hpp"
#include "vyre/platform/trash.hpp"
#include "vyre/testing/temp_home.hpp"
#include "win_internal.hpp"

namespace fs = std::filesystem;
using namespace vyre::platform;
using vyre::testing::make_temp_dir;
using vyre::testing::read_text;
using vyre::testing::write_text;

TEST(PathInfo, KindsSizesTimesAndVolume) {
    const fs::path dir = make_temp_dir("info");
    // The bytes C3 A4 are UTF-8 for one letter; u8path converts them to the wide name, where a
    // plain char path would be read in the narrow code page.
    write_text(dir / fs::u8path("f \xC3\xA4.bin"), "12345");
    fs::create_directory(dir / "sub");
    auto f = path_info(dir / fs::u8path("f \xC3\xA4.bin"), false);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->kind, PathKind::file);
    EXPECT_EQ(f->size, 5u);
    EXPECT_GT(f->modified.seconds, 1'600'000'000);
    EXPECT_EQ(path_info(dir / "sub", true)->kind, PathKind::folder);
    EXPECT_EQ(path_info(dir / "none", false)->kind, PathKind::missing);
    // Windows reports a missing parent folder with another error code than a missing file, and
    // both have to count as missing.
    EXPECT_EQ(path_info(dir / "none" / "deeper", false)->kind, PathKind::missing);
    EXPECT_EQ(path_info(dir / "sub", false)->device, f->device);
    // A rename keeps the file; a copy is another.
    fs::rename(dir / fs::u8path("f \xC3\xA4.bin"), dir / "moved.bin");
    EXPECT_EQ(path_info(dir / "moved.bin", false)->id, f->id);
    fs::copy_file(dir / "moved.bin", dir / "copy.bin");
    EXPECT_NE(path_info(dir / "copy.bin", false)->id, f->id);
}

TEST(File, PositionedReadsAndWritesTimesAndRefusals) {
    const fs::path dir = make_temp_dir("file");
    auto w = File::create(dir / "data.bin");
    ASSERT_TRUE(w);
    // Written back to front: "def" at 3, then "abc" at 0. The file holds "abcdef" only if the
    // offset given is the one used.
    ASSERT_FALSE(w->write_at(3, "def", 3));
    ASSERT_FALSE(w->write_at(0, "abc", 3));
    // Set after the writes, because a later write could move the modified time again.
    ASSERT_FALSE(
        w->set_times(FileTime{1'500'000'000, 0}, FileTime{1'600'000'000, 500}, FileTime{1'400'000'000, 0}));
    ASSERT_FALSE(w->close());
    EXPECT_EQ(path_info(dir / "data.bin", false)->modified, (FileTime{1'600'000'000, 500}));
    auto r = File::open_read(dir / "data.bin");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r->size(), 6u);
    char buf[8] = {};
    // Asks for 8 bytes from offset 2 of a 6-byte file: the read stops at the end and gives 4,
    // which is not an error.
    EXPECT_EQ(*r->read_at(2, buf, 8), 4u);
    EXPECT_EQ(std::string(buf, 4), "cdef");
    EXPECT_FALSE(File::open_read(dir));
    EXPECT_TRUE(is_not_found(File::open_read(dir / "none").error()));
    // Unlike create, which empties an existing file, create_new refuses a name that is taken.
    EXPECT_FALSE(File::create_new(dir / "data.bin"));
    // A hidden file is emptied and written like any other.
    write_text(dir / "hidden.ini", "old content");
    ::SetFileAttributesW((dir / "hidden.ini").c_str(), FILE_ATTRIBUTE_HIDDEN);
    // Windows denies CREATE_ALWAYS on a hidden file unless the hidden attribute is passed too, so
    // an ordinary create would fail here.
    auto h = File::create(dir / "hidden.ini");
    ASSERT_TRUE(h) << os_error_text(h.error());
    ASSERT_FALSE(h->write_at(0, "new", 3));
    ASSERT_FALSE(h->close());
    EXPECT_EQ(read_text(dir / "hidden.ini"), "new");
}

TEST(ReplacingFile, ReadOnlyTargetsAreReplacedWholeAndUncommittedOnesLeftAlone) {
    const fs::path dir = make_temp_dir("repl");
    write_text(dir / "engine.ini", "old");
    ::SetFileAttributesW((dir / "engine.ini").c_str(), FILE_ATTRIBUTE_READONLY);
    {
        // Leaves the scope without commit, so the half-written data has to vanish together with r.
        auto r = ReplacingFile::begin(dir / "engine.ini");
        ASSERT_TRUE(r);
        ASSERT_FALSE(r->file().write_at(0, "half", 4));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    EXPECT_EQ(read_text(dir / "engine.ini"), "old");
    auto r = ReplacingFile::begin(dir / "engine.ini");
    ASSERT_TRUE(r);
    ASSERT_FALSE(r->file().write_at(0, "new", 3));
    // The target is still read-only here, which is enough for Windows to refuse a plain rename
    // over it.
    const std::error_code committed = r->commit();
    ASSERT_FALSE(committed) << os_error_text(committed);
    EXPECT_EQ(read_text(dir / "engine.ini"), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    write_text(dir / "ro.txt", "x");
    ::SetFileAttributesW((dir / "ro.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(remove_file(dir / "ro.txt"));
    EXPECT_FALSE(fs::exists(dir / "ro.txt"));
    // The file is already gone, and removing it again still reports no error.
    EXPECT_FALSE(remove_file(dir / "ro.txt"));
}

TEST(File, FullDisksAndLongNamesAreToldApart) {
    const fs::path dir = make_temp_dir("errs");
    auto space = free_space(dir);
    ASSERT_TRUE(space) << os_error_text(space.error());
    EXPECT_GT(*space, 0u);
    EXPECT_TRUE(is_disk_full(disk_full_error()));
    EXPECT_TRUE(is_cross_device(std::error_code(ERROR_NOT_SAME_DEVICE, std::system_category())));
    // Ten bytes may be written before the disk counts as full: the first 8 fit, the next 3 would
    // make 11.
    vyre::platform::testing::fill_disk_after(10);
    auto w = File::create(dir / "f");
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->write_at(0, "12345678", 8));
    const std::error_code full = w->write_at(8, "123", 3);
    // Lifted before the check, so that nothing later meets the pretended full disk.
    vyre::platform::testing::fill_disk_after(std::nullopt);
    EXPECT_TRUE(is_disk_full(full));
}

// The limits Windows refuses a path at without the \\?\ form: 255 characters a name (a Japanese
// name of 100 characters is well within), 259 a whole path (MAX_PATH with its end). File::create
// refuses such a path as Windows does, even where Wine would take it.
TEST(File, PathsPastTheSystemsLimitsAreToldBeforehand) {
    // 100 of these characters take 300 bytes in UTF-8 but 100 UTF-16 units, so a limit counted in
    // bytes would wrongly refuse the name.
    const std::wstring japanese(100, L'\u540D');
    // The 256-character name makes a path of only 259, so it is refused for the name alone. The
    // last two differ in whole length alone: 3 + 200 + 1 + 55 is 259, and one more is 260.
    const struct {
        fs::path path;
        bool too_long;
    } cases[] = {
        {fs::path(L"C:\\") / std::wstring(255, L'n'), false},
        {fs::path(L"C:\\") / std::wstring(256, L'n'), true},
        {fs::path(L"C:\\games") / japanese, false},
        {fs::path(L"C:\\") / std::wstring(200, L'p') / std::wstring(55, L'q'), false}, // 259 characters
        {fs::path(L"C:\\") / std::wstring(200, L'p') / std::wstring(56, L'q'), true},  // 260
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.native().size());
        EXPECT_EQ(path_too_long(c.path), c.too_long);
    }
    // Each added name has 50 characters, so only the whole length is at fault. The added folders
    // are not created either, and the error still has to name the length, not the missing parent.
    fs::path deep = make_temp_dir("long");
    while (deep.native().size() < MAX_PATH) deep /= std::wstring(50, L'd');
    auto made = File::create(deep);
    ASSERT_FALSE(made);
    EXPECT_TRUE(is_name_too_long(made.error()));
}

TEST(RecycleBin, SeveralPathsInOneOperationEachWithItsResult) {
    const fs::path dir = make_temp_dir("bin");
    write_text(dir / "a.ini", "a");
    write_text(dir / "b.ini", "b");
    // The missing path stands in the middle: its failure has to stay in its own slot and must not
    // keep b.ini from being moved.
    const fs::path paths[] = {dir / "a.ini", dir / "gone.ini", dir / "b.ini"};
    auto results = move_to_trash(std::span<const fs::path>(paths));
    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(results[0]) << results[0].error();
    EXPECT_FALSE(results[1]);
    EXPECT_TRUE(results[2]) << results[2].error();
    EXPECT_FALSE(fs::exists(dir / "a.ini"));
    EXPECT_FALSE(fs::exists(dir / "b.ini"));
}

TEST(ThreadUtf8Locale, NothingToDoWhereNamesAreWide) { vyre::platform::ThreadUtf8Locale scope; }
