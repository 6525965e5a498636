/*
 * Checks saving, reading, setting aside, trashing and resolving of whole files and folders, and
 * the error text that comes back. Atomic writing is taken through success, a forced rename
 * failure, a target held open and a folder in the target's place; in these four tests the folder
 * is counted afterwards, since a single entry means no temporary was left behind. Expected errors
 * are mostly built with os_error_text or matched by their "(os error " part, because the system's
 * own wording depends on its language.
 */
#include <gtest/gtest.h>

#include "vyre/platform/folder.hpp"
#include "vyre/platform/fs.hpp"
#include "vyre/platform/trash.hpp"
#include "vyre/testing/temp_home.hpp"
#include "win_internal.hpp"

#include <sddl.h>

#include <algorithm>

#include <thread>

namespace fs = std::filesystem;
using namespace vyre::platform;
using vyre::testing::make_temp_dir;
using vyre::testing::read_text;
using vyre::testing::write_text;

TEST(OsErrorText, SystemMessageOnOneLineWithTheNumber) {
    for (int err : {2, 5, 32, 112, 987654}) { // not found, access denied, sharing violation, disk full, unknown
        const std::string t = os_error_text(err);
        SCOPED_TRACE(t);
        EXPECT_TRUE(t.ends_with(" (os error " + std::to_string(err) + ")"));
        // Longer than the ending alone, so even a number without a system message gets some words
        // in front of it.
        EXPECT_GT(t.size(), (" (os error " + std::to_string(err) + ")").size());
        // System messages normally end in a line break, which has to go before the number is
        // added.
        EXPECT_EQ(t.find_first_of("\r\n"), std::string::npos);
    }
    EXPECT_EQ(os_error_text(std::error_code(ERROR_ACCESS_DENIED, std::system_category())),
              os_error_text(ERROR_ACCESS_DENIED));
}

TEST(WriteFileAtomic, CreatesFolderAndReplacesWhole) {
    // Neither of the two folders below the temporary one exists yet, so the first write has to
    // make both.
    fs::path p = make_temp_dir() / "a" / "b \xC3\xA4" / "file.ini";
    ASSERT_TRUE(write_file_atomic(p, "first"));
    EXPECT_EQ(read_text(p), "first");
    ASSERT_TRUE(write_file_atomic(p, "second, longer\r\n"));
    EXPECT_EQ(read_text(p), "second, longer\r\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(p.parent_path()), fs::directory_iterator()), 1);
}

TEST(WriteFileAtomic, FailedReplaceLeavesOldFileAndNoTemporary) {
    fs::path dir = make_temp_dir();
    fs::path p = dir / "settings.json";
    write_text(p, "old content");
    vyre::platform::testing::fail_atomic_rename_with(ERROR_ACCESS_DENIED);
    auto r = write_file_atomic(p, "new content");
    // Set back before the assertions: a failed ASSERT leaves the test at once, and the forced
    // failure would carry over into later tests.
    vyre::platform::testing::fail_atomic_rename_with(0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), os_error_text(ERROR_ACCESS_DENIED));
    EXPECT_EQ(read_text(p), "old content");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(WriteFileAtomic, ReplacesAFileAnotherProgramHoldsOpenForAMoment) {
    fs::path p = make_temp_dir() / "race.ini";
    write_text(p, "old");
    // A scanner or the game reading the file while it is saved.
    HANDLE h = ::CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // The handle does not share deletion, so Windows refuses to put another file in this one's
    // place until the thread closes it after 200 ms. The write has to last past that to succeed.
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::thread reader([h] {
        ::Sleep(200);
        ::CloseHandle(h);
    });
    auto r = write_file_atomic(p, "new");
    // Joined before the assertion, because leaving the test with the thread still joinable would
    // end the whole program.
    reader.join();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_text(p), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(p.parent_path()), fs::directory_iterator()), 1);
}

TEST(WriteFileAtomic, TargetThatIsAFolderFailsWithOsText) {
    fs::path p = make_temp_dir() / "race.ini";
    // The inner folder keeps the target from being empty, so it could not be removed as an empty
    // folder could.
    fs::create_directories(p / "inner");
    auto r = write_file_atomic(p, "x");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
    EXPECT_TRUE(fs::is_directory(p));
    EXPECT_EQ(std::distance(fs::directory_iterator(p.parent_path()), fs::directory_iterator()), 1);
}

TEST(ReadFile, MissingFolderAndSizeLimit) {
    fs::path dir = make_temp_dir();
    auto missing = read_file(dir / "nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), os_error_text(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(read_file(dir));
    // NUL can be opened like a file from any folder, so a successful open is not enough to accept
    // a path.
    EXPECT_FALSE(read_file("NUL")) << "a device is not a file";

    fs::path p = dir / "video.ini";
    write_text(p, std::string(100, 'x'));
    // The limit is inclusive: 100 bytes pass at 100 and fail at 99. The error names the limit, not
    // the file's size.
    EXPECT_EQ(read_file(p, 100).value_or("?"), std::string(100, 'x'));
    auto r = read_file(p, 99);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), too_large_text(99));
}

TEST(Folder, ReadsWithoutTellingWhetherItWaitedAndTakesNoReadAheadHint) {
    fs::path dir = make_temp_dir();
    write_text(dir / "ui_skin.json", "{}");
    const Folder f = Folder::open(dir);
    // Starts as true, so the check below shows that the call itself sets it to false.
    bool waited = true;
    EXPECT_EQ(f.read_file(L"ui_skin.json", 100, nullptr, &waited).value_or("?"), "{}");
    EXPECT_FALSE(waited);
    EXPECT_FALSE(f.prefetch(L"ui_skin.json"));
}

TEST(SetAsideDamaged, RenamesBesideItself) {
    fs::path dir = make_temp_dir();
    write_text(dir / "cars.json", "{broken");
    ASSERT_TRUE(set_aside_damaged(dir / "cars.json"));
    EXPECT_FALSE(fs::exists(dir / "cars.json"));
    // The folder held one file, so the first entry found has to be the renamed one.
    auto it = fs::directory_iterator(dir);
    ASSERT_NE(it, fs::directory_iterator());
    EXPECT_TRUE(it->path().filename().string().starts_with("cars.json.damaged-"));
    EXPECT_EQ(read_text(it->path()), "{broken");
    // Nothing is left under the old name, so this call has nothing to rename and fails.
    EXPECT_FALSE(set_aside_damaged(dir / "cars.json"));
    // A second damaged copy within the same second keeps the first.
    write_text(dir / "cars.json", "{again");
    ASSERT_TRUE(set_aside_damaged(dir / "cars.json"));
    int copies = 0;
    for (const auto& e : fs::directory_iterator(dir)) copies += e.path().filename().string().starts_with("cars.json.damaged-");
    EXPECT_EQ(copies, 2);
}

TEST(RecycleBin, FilesAndFoldersMovedThere) {
    fs::path dir = make_temp_dir();
    write_text(dir / fs::u8path("old skin \xC3\xA4.dds"), "x");
    write_text(dir / "mod folder" / "data.acd", "y");
    // One file with a non-ASCII name and one folder that still has a file in it, which has to go
    // as a whole.
    for (const char* name : {"old skin \xC3\xA4.dds", "mod folder"}) {
        SCOPED_TRACE(name);
        const fs::path p = dir / fs::u8path(name);
        auto r = vyre::platform::move_to_trash(p);
        ASSERT_TRUE(r) << r.error();
        EXPECT_FALSE(fs::exists(p));
    }
    auto missing = vyre::platform::move_to_trash(dir / "gone.dds");
    ASSERT_FALSE(missing);
    // Searched for rather than compared whole, which leaves room for other words around the
    // system's message.
    EXPECT_NE(missing.error().find(os_error_text(ERROR_FILE_NOT_FOUND)), std::string::npos) << missing.error();
}

TEST(WriteFileAtomic, AnOwnerOnlyModeGivesTheFileToTheUserAlone) {
    fs::path p = make_temp_dir() / "tokens.bin";
    // 0600 is the Unix mode for reading and writing by the owner alone; here it has to show up as
    // an access list.
    ASSERT_TRUE(write_file_atomic(p, "secret", 0600u));
    EXPECT_EQ(read_text(p), "secret");
    // Gives the file's access list as SDDL text. A failure gives an empty string, which the check
    // for "D:" below turns into a failed test.
    auto dacl_of = [](const fs::path& file) {
        DWORD size = 0;
        ::GetFileSecurityW(file.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
        // The call above has no buffer and only fills in the size needed. If it could not, size is
        // still 0 and the next line gives up.
        std::string buf(size, '\0');
        if (size == 0 || !::GetFileSecurityW(file.c_str(), DACL_SECURITY_INFORMATION, buf.data(), size, &size)) return std::wstring();
        LPWSTR text = nullptr;
        if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(buf.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr))
            return std::wstring();
        // Copied before LocalFree, since the system allocated the text and leaves it to the caller
        // to free.
        std::wstring out = text;
        ::LocalFree(text);
        return out;
    };
    const std::wstring want = vyre::platform::win::user_only_sddl();
    // The user's SID is cut from this text below: what follows the last ';', less the closing
    // bracket. A text ending in ";;;S-1-5-21-7)" gives S-1-5-21-7.
    ASSERT_FALSE(want.empty());
    // Only the user (and the system itself) may enter; no group, nobody else. Wine reports the
    // file's Unix mode in this form; Windows keeps the user's entry as given.
    const std::wstring user = want.substr(want.rfind(L';') + 1, want.size() - want.rfind(L';') - 2);
    const std::wstring dacl = dacl_of(p);
    SCOPED_TRACE(vyre::platform::win::from_wide(dacl));
    ASSERT_TRUE(dacl.starts_with(L"D:"));
    int entries = 0;
    // Goes through the bracketed entries. The SID is the last field of an entry, so (A;;FA;;;SY)
    // gives SY, the system account.
    for (std::size_t open = dacl.find(L'('); open != std::wstring::npos; open = dacl.find(L'(', open + 1)) {
        const std::size_t close = dacl.find(L')', open);
        const std::wstring ace = dacl.substr(open + 1, close - open - 1);
        const std::wstring sid = ace.substr(ace.rfind(L';') + 1);
        EXPECT_TRUE(sid == user || sid == L"SY") << vyre::platform::win::from_wide(ace);
        ++entries;
    }
    // A list without entries would pass the loop with nothing checked.
    EXPECT_GE(entries, 1);
}

TEST(IsReadOnlyFile, TheReadOnlyAttribute) {
    const fs::path dir = make_temp_dir();
    write_text(dir / "plain.json", "{}");
    write_text(dir / "kept.json", "{}");
    ASSERT_TRUE(::SetFileAttributesW((dir / "kept.json").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(is_read_only_file(dir / "plain.json"));
    EXPECT_TRUE(is_read_only_file(dir / "kept.json"));
    // A missing file and a folder both count as not read-only, rather than as an error.
    EXPECT_FALSE(is_read_only_file(dir / "missing.json"));
    EXPECT_FALSE(is_read_only_file(dir));
    ::SetFileAttributesW((dir / "kept.json").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(CanonicalPath, ResolvedWithoutTheVerbatimPrefix) {
    // A drive path loses the prefix, the UNC form gets its two leading backslashes back, and the
    // rest stays as it is. The last text is shorter than the prefix, so nothing may be cut from
    // it.
    struct Case {
        const wchar_t* in;
        const wchar_t* want;
    } cases[] = {
        {L"\\\\?\\C:\\Games\\assettocorsa", L"C:\\Games\\assettocorsa"},
        {L"\\\\?\\UNC\\server\\share\\ac", L"\\\\server\\share\\ac"},
        {L"C:\\Games", L"C:\\Games"},
        {L"\\\\server\\share", L"\\\\server\\share"},
        {L"\\\\?", L"\\\\?"},
    };
    for (const auto& c : cases) EXPECT_EQ(win::without_verbatim_prefix(c.in), c.want) << win::from_wide(c.in);

    const fs::path base = make_temp_dir("canon \xC3\xA4");
    fs::create_directories(base / "Assetto Corsa" / "content");
    const fs::path real = canonical_path(base / "Assetto Corsa");
    EXPECT_TRUE(real.is_absolute());
    EXPECT_FALSE(real.wstring().starts_with(L"\\\\?\\")) << real.string();
    EXPECT_TRUE(fs::equivalent(real, base / "Assetto Corsa"));
    // Dots, other letter case and forward slashes give the same form.
    const fs::path odd = fs::path((base / "assetto corsa" / "content" / "..").wstring() + L"/./");
    // odd is in lower case, goes into content and back and ends in "/./". Since it still gives the
    // same path, the letter case has to come from the disk and not from the caller.
    EXPECT_EQ(canonical_path(odd), real);
    EXPECT_EQ(real.filename().wstring(), L"Assetto Corsa");
    // A missing folder stays as given; Windows takes ".." off by the text before looking.
    EXPECT_EQ(canonical_path(base / "missing" / "ac"), base / "missing" / "ac");
    EXPECT_EQ(canonical_path(base / "missing" / ".."), canonical_path(base));
}
