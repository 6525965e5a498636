/*
 * Archives are packed by 7zz or bsdtar from small source files, unpacked with extract_archive, and
 * the result is checked through the folder tree, file contents, progress reports and exact error
 * texts. The fixture gives each test a fresh folder: sources go into its `in` subfolder, while
 * archives and extraction targets sit beside it. The helpers therefore run after the sources are
 * written. The last test reads ready-made archives without the fixture, so it also runs where the
 * two tools are absent.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <fstream>

#include "ac/install/extract.hpp"
#include "archive_builders.hpp"
#include "vyre/platform/text.hpp"
#include "vyre/testing/temp_home.hpp"
#include "vyre/testing/os_errors.hpp"

namespace fs = std::filesystem;
using namespace ac::install;
using namespace testarc;
using vyre::testing::make_temp_dir;

namespace {

class SevenZip : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp returns at once and keeps the test body from running, so no test sees an
        // empty `dir`. Both tools are asked for even when a test uses just one.
        if (!have_tool("7zz") || !have_tool("bsdtar"))
            GTEST_SKIP() << "the archives are made by 7zz and bsdtar through a POSIX shell: not installed here (Windows has neither)";
        dir = make_temp_dir("7z");
        in = dir / "in";
        fs::create_directories(in);
    }
    // 7zz a <archive> <args> run inside `in`.
    fs::path pack(const std::string& archive, const std::string& args) {
        // The archive is placed outside `in`, so a wildcard in `args` cannot pick it up. `args`
        // reaches the shell unquoted: callers rely on it to expand patterns and do their own
        // quoting. The check is EXPECT because ASSERT cannot be used in a function that returns a
        // value.
        const fs::path out = dir / archive;
        EXPECT_EQ(run("cd " + sh_quote(vyre::testing::path_text(in)) + " && 7zz a " + sh_quote(vyre::testing::path_text(out)) + " " + args), 0);
        return out;
    }
    // bsdtar's 7z writer, with -s rewriting names so that they can be anything.
    fs::path bsdtar(const std::string& archive, const std::string& args) {
        const fs::path out = dir / archive;
        // Without -P bsdtar would strip a leading slash or drive from the names, and the unsafe
        // ones would never get into the archive.
        EXPECT_EQ(run("cd " + sh_quote(vyre::testing::path_text(in)) + " && bsdtar --format 7zip -P -cf " + sh_quote(vyre::testing::path_text(out)) + " " + args), 0);
        return out;
    }
    fs::path dir, in;
};

TEST_F(SevenZip, AnEscapingNameStopsTheExtraction) {
    write_file(in / "a.txt", "first");
    write_file(in / "b.txt", "evil");
    write_file(in / "c.txt", "third");
    struct Case {
        const char* rewritten;
        const char* expected_message_name;
    };
    // The C++ literal for the drive case is C:\\x.txt, which bsdtar's -s reads as an escaped
    // backslash, storing C:\x.txt. The error text shows the name in escaped form, so the backslash
    // is doubled again and both columns look alike.
    for (const Case& c : {Case{"../evil.txt", "../evil.txt"}, Case{"C:\\\\x.txt", "C:\\\\x.txt"},
                          Case{"/", "/"}, Case{"ok/../../evil.txt", "ok/../../evil.txt"}}) {
        SCOPED_TRACE(c.rewritten);
        // Commas delimit the pattern so that slashes in the new names need no escaping, and the
        // single quotes keep the shell from eating the backslashes. Only b.txt, the middle entry,
        // is renamed.
        const fs::path arc = bsdtar("odd.7z", std::string("-s ',^b.txt$,") + c.rewritten + ",' a.txt b.txt c.txt");
        const fs::path dest = dir / "stage" / "1";
        // The a.txt left by the previous round would otherwise satisfy the tree check below. That
        // check lists the parent of `dest`, so a file escaping by one level, such as
        // stage/evil.txt, would show up.
        fs::remove_all(dir / "stage");
        Reports rep;
        auto r = extract_archive(arc, dest, rep.fn());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, InstallErrorKind::Message);
        EXPECT_EQ(r.error().text, std::string("Other(\"unsafe entry path escapes destination: ") + c.expected_message_name + "\")");
        // Entries before it stay, nothing after it is written, nothing is outside.
        EXPECT_EQ(tree(dir / "stage"), (std::vector<std::string>{"1/", "1/a.txt"}));
        EXPECT_TRUE(rep.seen.empty());
        fs::remove(arc);
    }
}

TEST_F(SevenZip, NamesThatMapToNothingAreSkippedButCounted) {
    write_file(in / "a.txt", "a");
    write_file(in / "b.txt", "b");
    write_file(in / "c.txt", "c");
    // The colon makes x/a:b.txt unusable, so the entry is dropped and not even its folder x
    // appears. In dir/./sub//file.txt the dot and the doubled slash are just removed, giving
    // dir/sub/file.txt.
    const fs::path arc = bsdtar("skip.7z", "-s ',^a.txt$,x/a:b.txt,' -s ',^b.txt$,dir/./sub//file.txt,' a.txt b.txt c.txt");
    Reports rep;
    auto r = extract_archive(arc, dir / "out", rep.fn());
    ASSERT_TRUE(r) << fmt_install_error(r.error());
    EXPECT_EQ(tree(dir / "out"), (std::vector<std::string>{"c.txt", "dir/", "dir/sub/", "dir/sub/file.txt"}));
    // The skipped entry still counts: two files are written, yet the final report says three of
    // three.
    EXPECT_EQ(rep.pairs(), (std::vector<std::string>{"3/3"}));
}

TEST_F(SevenZip, ProgressBeforeTheSixteenthEntryIsWritten) {
    // Zero padding makes name order equal number order (f02 before f10), so f15.txt is the
    // sixteenth entry.
    for (int i = 0; i < 16; ++i) write_file(in / ("f" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".txt"), "x");
    const fs::path arc = pack("16.7z", "-mx=1 f*.txt");
    const fs::path dest = dir / "out";
    std::vector<std::string> seen;
    // Starts as true so that the last check also fails if no report with a zero total ever
    // arrives.
    bool last_written_at_report = true;
    auto r = extract_archive(arc, dest, [&](const ModProgress& p) {
        seen.push_back(std::to_string(p.done) + "/" + std::to_string(p.total));
        // A total of 0 marks the report sent during the work; the closing report carries the real
        // total. At 16/0 the sixteenth file must not be on disk yet.
        if (p.total == 0) last_written_at_report = fs::exists(dest / "f15.txt");
    });
    ASSERT_TRUE(r) << fmt_install_error(r.error());
    EXPECT_EQ(seen, (std::vector<std::string>{"16/0", "16/16"}));
    EXPECT_FALSE(last_written_at_report);
}

TEST_F(SevenZip, PasswordAndUnsupportedMethodsAndBadData) {
    std::string big;
    for (int i = 0; i < 5000; ++i) big += "payload " + std::to_string(i) + "\n";
    write_file(in / "a.txt", big);
    struct Case {
        const char* label;
        std::string args;
        std::string error_text; // empty: Password
    };
    // With -mhe=on the file list is encrypted as well, so the archive cannot even be listed, yet
    // the user must get the same password message as when only the data is locked.
    const std::vector<Case> cases = {
        {"encrypted data", "-pSECRET a.txt", ""},
        {"encrypted headers", "-pSECRET -mhe=on a.txt", ""},
        {"deflate64", "-m0=Deflate64 a.txt", "UnsupportedCompressionMethod(\"Deflate64\")"},
        {"arm64", "-m0=ARM64 -m1=LZMA2 a.txt", "UnsupportedCompressionMethod(\"ARM64\")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const fs::path arc = pack(std::string(c.label) + ".7z", c.args);
        auto r = extract_archive(arc, dir / c.label, {});
        ASSERT_FALSE(r);
        if (c.error_text.empty()) {
            EXPECT_EQ(fmt_install_error(r.error()), vyre::testing::path_text(arc) + ": password-protected archives are not supported");
        } else {
            EXPECT_EQ(r.error(), InstallError::message(vyre::testing::path_text(arc), c.error_text));
        }
    }
    for (const char* name : {"read_format_7zip_zstd.7z", "read_format_7zip_solid_zstd.7z"}) {
        const fs::path src = fixture(name);
        // A missing fixture passes over just that archive, so the checksum check below still runs.
        if (src.empty()) continue;
        auto r = extract_archive(src, dir / name, {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, "UnsupportedCompressionMethod(\"zstd\")");
    }

    // Stored data with one byte changed fails its CRC.
    const fs::path stored = pack("stored.7z", "-mx=0 a.txt");
    std::string bytes = read_file(stored);
    // The newline in the search text keeps it from matching "payload 1000". Finding it at all
    // depends on -mx=0, which stores the data uncompressed.
    const auto at = bytes.find("payload 100\n");
    ASSERT_NE(at, std::string::npos);
    // One letter changes case and the length stays the same, so the checksum is what gives the
    // damage away.
    bytes[at] = 'P';
    write_file(stored, bytes);
    auto bad = extract_archive(stored, dir / "bad", {});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text, "ChecksumVerificationFailed");
}

TEST_F(SevenZip, UnicodeNamesLinksTimesAndOrderUnderTheCLocale) {
    // The C locale cannot represent these names, so any conversion that went through the locale
    // would fail or garble them.
    std::setlocale(LC_ALL, "C");
    write_file(in / "Çar ü/ばね.ini", "spring");
    write_file(in / "data.txt", "data");
    write_file(in / "empty.txt", "");
    fs::create_directories(in / "emptydir");
    fs::create_symlink("data.txt", in / "link");
    // An old time on the data file comes back on extraction.
    ASSERT_EQ(run("touch -d '2001-02-03 04:05:06' " + sh_quote(vyre::testing::path_text(in / "data.txt"))), 0);
    // -snl stores the link itself instead of the file it points to. The quotes leave the wildcard
    // for 7zz to expand.
    const fs::path arc = pack("uni.7z", "-snl '*'");
    const fs::path dest = dir / "out";
    auto r = extract_archive(arc, dest, {});
    ASSERT_TRUE(r) << fmt_install_error(r.error());
    EXPECT_EQ(tree(dest), (std::vector<std::string>{"data.txt", "empty.txt", "emptydir/", "link", "Çar ü/", "Çar ü/ばね.ini"}));
    EXPECT_EQ(read_file(dest / "Çar ü/ばね.ini"), "spring");
    // Reading through a real link would give "data". Getting "data.txt" shows that the link was
    // written as a plain file holding its target.
    EXPECT_EQ(read_file(dest / "link"), "data.txt");
    // The expected time is read back from the source file, so the time zone touch used does not
    // matter.
    const std::int64_t orig = testarc::mtime_of(in / "data.txt");
    EXPECT_EQ(testarc::mtime_of(dest / "data.txt"), orig);
    EXPECT_GT(testarc::mtime_of(dest / "empty.txt"), orig + 3600); // the time of extraction
}

TEST_F(SevenZip, FolderOverAFileIsPassedOverAndSameNameKeepsTheLater) {
    write_file(in / "x", "plain file named x");
    write_file(in / "y/z.txt", "inside");
    write_file(in / "one.txt", "first");
    write_file(in / "two.txt", "second");
    // "x" and a folder "x" (renamed from "y"); "one.txt" and "two.txt" both named "same.txt".
    const fs::path arc = bsdtar("clash.7z", "-s ',^y,x,' -s ',^one.txt$,same.txt,' -s ',^two.txt$,same.txt,' x one.txt two.txt y");
    auto r = extract_archive(arc, dir / "out", {});
    ASSERT_FALSE(r);
    // x/z.txt needs a folder where the file x already stands, and that is the system error
    // expected here. What was written earlier stays.
    EXPECT_TRUE(r.error().text.starts_with("Io(" + vyre::testing::os_errors::text(vyre::testing::os_errors::not_a_folder) + ", ")) << r.error().text;
    EXPECT_EQ(read_file(dir / "out" / "x"), "plain file named x");
    EXPECT_EQ(read_file(dir / "out" / "same.txt"), "second");
}

// Archives made elsewhere, read without any tool: the shared fixtures, and one of this project's
// own whose names (UTF-16 in a 7z) must reach the disk exactly, whatever the locale.
TEST(SevenZipArchives, FixturesAndUnicodeNamesUnderTheCLocale) {
    std::setlocale(LC_ALL, "C");
    const fs::path dir = make_temp_dir("7zfx");
    const fs::path own = fs::path(VYRE_TEST_DATA) / "unicode_names.7z";
    // The project's own archive must be present, so its absence fails the test, while missing
    // shared fixtures further down only skip the rest.
    ASSERT_TRUE(fs::exists(own));
    auto u = extract_archive(own, dir / "u", {});
    ASSERT_TRUE(u) << fmt_install_error(u.error());
    // The literals are split because a hex escape takes in every hex digit that follows: "\x87ar"
    // would be read as \x87a.
    EXPECT_EQ(tree(dir / "u"), (std::vector<std::string>{"data.txt", "\xC3\x87" "ar \xC3\xBC/", "\xC3\x87" "ar \xC3\xBC/\xE3\x81\xB0\xE3\x81\xAD" ".ini"}));
    EXPECT_EQ(read_file(dir / "u" / vyre::platform::utf8_path("\xC3\x87" "ar \xC3\xBC/\xE3\x81\xB0\xE3\x81\xAD" ".ini")), "spring");

    for (const char* name : {"read_format_7zip_ppmd.7z", "read_format_7zip_bcj2_lzma2_1.7z"}) {
        const fs::path src = fixture(name);
        if (src.empty()) GTEST_SKIP() << "fixtures missing";
        Reports rep;
        auto r = extract_archive(src, dir / name, rep.fn());
        ASSERT_TRUE(r) << fmt_install_error(r.error());
        // Each fixture holds one entry, too few for a report along the way, so only the closing
        // one is seen.
        EXPECT_EQ(rep.pairs(), (std::vector<std::string>{"1/1"}));
    }
    EXPECT_EQ(fs::file_size(dir / "read_format_7zip_ppmd.7z" / "ppmd_test.txt"), 102400u);
    EXPECT_EQ(fs::file_size(dir / "read_format_7zip_bcj2_lzma2_1.7z" / "x86exe"), 27328u);
}

} // namespace
