/*
 * Most tests build a zip in memory with make_zip, pass it to extract_bytes, which saves and
 * unpacks it in a new temporary folder, and then check the files, progress reports and error in
 * the returned Outcome. Tests that need a prepared destination, a missing archive or a ready-made
 * one call extract_archive themselves. Together they pin down which names are skipped, when
 * progress is sent, which methods are refused and what stays on disk after a failure.
 */
#include <gtest/gtest.h>

#include <clocale>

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

// The system's separator, as error texts name paths.
const std::string kSep(1, char(fs::path::preferred_separator));

// What one extraction left behind. `dest` lies two levels below the temporary folder, so tests go
// up two parents to reach the archive or look for stray files.
struct Outcome {
    fs::path dest;
    Reports reports;
    std::expected<ExtractReport, InstallError> result;
};

Outcome extract_bytes(const std::string& bytes, const std::string& file_name = "mod.zip") {
    const fs::path dir = make_temp_dir("zip");
    write_file(dir / file_name, bytes);
    Outcome r;
    // Two levels down, so that names climbing by one or two ".." still land inside the temporary
    // folder, where a test can see them.
    r.dest = dir / "stage" / "1";
    r.result = extract_archive(dir / file_name, r.dest, r.reports.fn());
    return r;
}

// Entry i is named "f<i>.txt" and holds "data <i>", so content can be matched to its index. Zero
// gives an archive without entries.
std::vector<ZipItem> numbered(int n) {
    std::vector<ZipItem> items;
    for (int i = 0; i < n; ++i) items.push_back({"f" + std::to_string(i) + ".txt", "data " + std::to_string(i)});
    return items;
}

TEST(ZipExtract, UnsafeNamesAreSkippedAndNothingLandsOutside) {
    std::vector<ZipItem> items = {
        {"..\\evil.txt", "x"}, {"/abs.txt", "x"},      {"C:/x.txt", "x"},       {"a/CON", "x"},
        {"a/../b.txt", "b"},   {"dir/./sub//file.txt", "deep", 8}, {"folder/", ""}, {"../../up/evil", "x"},
        {"NUL.txt", "x"},      {"ok.txt", "fine"},
        // A link entry (Unix mode 0120777) is written as a regular file holding its data.
        {"link", "/etc/passwd", 0, {}, 0x0800, false, 0120777},
    };
    Outcome r = extract_bytes(make_zip(items));
    ASSERT_TRUE(r.result) << fmt_install_error(r.result.error());
    // Six of the eleven entries are dropped without an error, including the Windows device names
    // CON and NUL.txt, which are refused on every system. a/../b.txt stays inside the destination
    // and becomes b.txt, without a folder a being made.
    EXPECT_EQ(tree(r.dest), (std::vector<std::string>{"b.txt", "dir/", "dir/sub/", "dir/sub/file.txt", "folder/", "link",
                                                        "ok.txt"}));
    EXPECT_EQ(read_file(r.dest / "dir/sub/file.txt"), "deep");
    EXPECT_EQ(read_file(r.dest / "link"), "/etc/passwd");
    // Nothing beside the destination.
    EXPECT_EQ(tree(r.dest.parent_path().parent_path()).size(), tree(r.dest).size() + 3); // mod.zip, stage/, stage/1/
}

TEST(ZipExtract, ProgressByIndex) {
    struct Case {
        int entries;
        int unsafe_index; // -1: none
        std::vector<std::string> want;
    };
    // A report is sent at every index divisible by 16, and a closing one with the full count. With
    // 20 entries that is 0, 16 and 20; with 16 the index stops at 15, so only 0 and the closing
    // one remain. A skipped entry sends nothing at its index: with 20 entries and index 16 unsafe,
    // 16/20 is missing, and with 33 and index 0 unsafe, 0/33 is.
    const std::vector<Case> cases = {
        {20, -1, {"0/20", "16/20", "20/20"}},
        {16, -1, {"0/16", "16/16"}},
        {0, -1, {"0/0"}},
        {20, 16, {"0/20", "20/20"}},
        {33, 0, {"16/33", "32/33", "33/33"}},
    };
    for (const auto& c : cases) {
        auto items = numbered(c.entries);
        if (c.unsafe_index >= 0) items[std::size_t(c.unsafe_index)].name = "../x.txt";
        Outcome r = extract_bytes(make_zip(items));
        ASSERT_TRUE(r.result);
        EXPECT_EQ(r.reports.pairs(), c.want) << c.entries << " entries";
        for (const auto& p : r.reports.seen) EXPECT_EQ(p.source, "");
    }
}

TEST(ZipExtract, EncryptedThirdEntryStopsWithThePasswordMessage) {
    auto items = numbered(4);
    // Bit 0 of a zip entry's flags marks it as encrypted.
    items[2].flags |= 0x0001;
    Outcome r = extract_bytes(make_zip(items));
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error().kind, InstallErrorKind::Password);
    EXPECT_EQ(fmt_install_error(r.result.error()), vyre::testing::path_text(r.dest.parent_path().parent_path() / "mod.zip") +
                                                       ": password-protected archives are not supported");
    // The two entries before the encrypted one stay on disk; f3.txt, though readable, is never
    // reached.
    EXPECT_EQ(tree(r.dest), (std::vector<std::string>{"f0.txt", "f1.txt"}));
    // A failed extraction sends no final report.
    EXPECT_EQ(r.reports.pairs(), (std::vector<std::string>{"0/4"}));
}

TEST(ZipExtract, MethodsAndFailures) {
    const std::string big(100000, 'q');
    struct Case {
        const char* label;
        std::vector<ZipItem> items;
        std::optional<std::string> error_suffix; // none: success, and every item's data is on disk
    };
    // In a zip, method 8 is deflate, 93 zstd, 9 Deflate64 and 99 the marker for AES, which is why
    // the last of these ends in the password message and not in the one about methods. The
    // checksum error names the file being written, hence the separator in front of bad.txt.
    const std::vector<Case> cases = {
        {"stored, deflate, zstd", {{"s.txt", "stored"}, {"d.txt", big, 8}, {"z.txt", big + "z", 93}}, std::nullopt},
        {"deflate64", {{"a.txt", "a"}, {"b.bin", "b", 9, "raw bytes"}}, std::string("mod.zip: compression method not supported: Deflate64")},
        {"aes", {{"a.bin", "a", 99, "raw"}}, std::string("mod.zip: password-protected archives are not supported")},
        {"bad crc", {{"ok.txt", "ok"}, {"bad.txt", "payload", 8, {}, 0x0800, true}}, kSep + "bad.txt: Invalid checksum"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Outcome r = extract_bytes(make_zip(c.items));
        if (!c.error_suffix) {
            ASSERT_TRUE(r.result) << fmt_install_error(r.result.error());
            for (const auto& it : c.items) EXPECT_EQ(read_file(r.dest / it.name), it.data) << it.name;
        } else {
            ASSERT_FALSE(r.result);
            // Only the end is compared, because the text begins with the path of a temporary
            // folder.
            EXPECT_TRUE(fmt_install_error(r.result.error()).ends_with(*c.error_suffix)) << fmt_install_error(r.result.error());
        }
    }
}

TEST(ZipExtract, ReaderMethodsFrom7zz) {
    if (!have_tool("7zz")) GTEST_SKIP() << "the archives are made by 7zz through a POSIX shell: not installed here (Windows has neither)";
    const fs::path dir = make_temp_dir("zip7");
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + " of a car's data.ini\r\n";
    write_file(dir / "in" / "data.ini", text);
    // Deflate64 is in the list as the one method that must be refused, with the same text as for
    // the hand-built archive.
    for (const char* method : {"Deflate", "BZip2", "LZMA", "PPMd", "Deflate64"}) {
        SCOPED_TRACE(method);
        const fs::path zip = dir / (std::string(method) + ".zip");
        // Running inside `in` makes the entry name plain data.ini, without any folders.
        ASSERT_EQ(run("cd " + sh_quote(vyre::testing::path_text(dir / "in")) + " && 7zz a -tzip -mm=" + method + " " +
                      sh_quote(vyre::testing::path_text(zip)) + " data.ini"),
                  0);
        const fs::path dest = dir / (std::string(method) + "-out");
        auto r = extract_archive(zip, dest, {});
        if (std::string(method) == "Deflate64") {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), InstallError::message(vyre::testing::path_text(zip), "compression method not supported: Deflate64"));
        } else {
            ASSERT_TRUE(r) << fmt_install_error(r.error());
            // The text has \r\n line ends, so this also shows that nothing translates them on the
            // way to disk.
            EXPECT_EQ(read_file(dest / "data.ini"), text);
        }
    }
}

TEST(ZipExtract, NamesAsCp437OrUtf8UnderTheCLocale) {
    std::setlocale(LC_ALL, "C");
    // The first entry has no flags set, so its name bytes are read as code page 437: 0x81 is ü and
    // 0x8E is Ä, which become C3 BC and C3 84 in UTF-8. The second name is already UTF-8 and must
    // pass through unchanged.
    std::vector<ZipItem> items = {
        {"m\x81nchen/\x8E.txt", "cp437", 0, {}, 0},          // "münchen/Ä.txt" in code page 437
        {"\xE8\xBB\x8A/\xC3\xA9t\xC3\xA9.txt", "utf8", 0},     // "車/été.txt" with flag bit 11
    };
    Outcome r = extract_bytes(make_zip(items));
    ASSERT_TRUE(r.result) << fmt_install_error(r.result.error());
    EXPECT_EQ(read_file(r.dest / vyre::platform::utf8_path("m\xC3\xBCnchen/\xC3\x84.txt")), "cp437");
    EXPECT_EQ(read_file(r.dest / vyre::platform::utf8_path("\xE8\xBB\x8A/\xC3\xA9t\xC3\xA9.txt")), "utf8");
}

TEST(ZipExtract, Zip64RecordsAndAStubInFront) {
    // Zip64 records alone, leading bytes alone, then both at once, since each changes how the
    // reader finds the entries.
    for (const ZipOptions& opt : {ZipOptions{true, ""}, ZipOptions{false, std::string(4096, 'M')},
                                  ZipOptions{true, std::string(100, 'S')}}) {
        Outcome r = extract_bytes(make_zip(numbered(3), opt));
        ASSERT_TRUE(r.result) << fmt_install_error(r.result.error());
        EXPECT_EQ(read_file(r.dest / "f2.txt"), "data 2");
        // Only the last report is compared here.
        EXPECT_EQ(r.reports.pairs().back(), "3/3");
    }
}

TEST(ZipExtract, SourceFailures) {
    // The smallest end record of a zip is 22 bytes. This text is longer, so its length alone does
    // not rule one out and the reader has to search for it.
    Outcome r = extract_bytes("this is not a zip archive at all, just some text that is long enough");
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error().kind, InstallErrorKind::Message);
    EXPECT_EQ(r.result.error().text, "invalid Zip archive: Could not find EOCD");
    // Without a directory there is no entry count, so not even a first report can be sent.
    EXPECT_TRUE(r.reports.seen.empty());

    const fs::path dir = make_temp_dir("missing");
    auto missing = extract_archive(dir / "gone.zip", dir / "out", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(fmt_install_error(missing.error()), vyre::testing::path_text(dir / "gone.zip") + ": " + vyre::testing::os_errors::text(vyre::testing::os_errors::not_found));

    // A file where the destination should be.
    write_file(dir / "blocked", "x");
    // The archive is missing here too, yet the error names the destination: the folder is created
    // before the archive is opened.
    auto blocked = extract_archive(dir / "gone.zip", dir / "blocked" / "out", {});
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().kind, InstallErrorKind::Io);
    EXPECT_EQ(blocked.error().name, vyre::testing::path_text(dir / "blocked" / "out"));
}

TEST(ZipExtract, ExtensionDecidesTheReader) {
    const std::string zip = make_zip(numbered(1));
    // The bytes are a valid zip each time, so only the name can cause the refusal. The last
    // extension counts, which is .gz in the first case. A bare trailing dot gives none, and
    // neither does ".zip", where the leading dot belongs to the name.
    for (const char* name : {"car.tar.gz", "car.", ".zip", "car"}) {
        SCOPED_TRACE(name);
        Outcome r = extract_bytes(zip, name);
        ASSERT_FALSE(r.result);
        EXPECT_EQ(fmt_install_error(r.result.error()),
                  vyre::testing::path_text(r.dest.parent_path().parent_path() / name) +
                      ": unsupported file type (use .zip, .7z, .rar or a folder)");
        // The destination is made before the type is checked, so an empty folder remains after a
        // refusal.
        EXPECT_TRUE(fs::is_directory(r.dest));
        EXPECT_TRUE(fs::is_empty(r.dest));
    }
    // Letter case in the extension makes no difference.
    Outcome upper = extract_bytes(zip, "car.ZIP");
    EXPECT_TRUE(upper.result);
    EXPECT_TRUE(fs::exists(upper.dest / "f0.txt"));
}

TEST(ZipExtract, DestinationWithDotDotSkipsEverything) {
    const fs::path dir = make_temp_dir("dotdot");
    write_file(dir / "m.zip", make_zip(numbered(3)));
    // The folder `a` has to exist, or a POSIX system could not resolve a/.. in the destination.
    fs::create_directories(dir / "a");
    const fs::path dest = dir / "a" / ".." / "b";
    Reports rep;
    auto r = extract_archive(dir / "m.zip", dest, rep.fn());
    ASSERT_TRUE(r);
    // The destination itself is created, but the ".." in its path makes every entry count as
    // unsafe. That is still a success, with all three entries counted and no 0/3 report, because
    // skipped entries send none.
    EXPECT_TRUE(fs::is_empty(dir / "b"));
    EXPECT_EQ(rep.pairs(), (std::vector<std::string>{"3/3"}));
}

TEST(ZipExtract, NeverWritesThroughALinkAtTheTarget) {
    if (!vyre::testing::kMakesLinks) GTEST_SKIP() << vyre::testing::kNoLinks;
    const fs::path dir = make_temp_dir("link");
    write_file(dir / "m.zip", make_zip({{"a.txt", "new"}}));
    write_file(dir / "outside.txt", "keep");
    fs::create_directories(dir / "dest");
    // The link sits exactly where a.txt is to be written. Following it would replace "keep" with
    // "new" outside the destination, so the extraction has to fail instead.
    fs::create_symlink(dir / "outside.txt", dir / "dest" / "a.txt");
    auto r = extract_archive(dir / "m.zip", dir / "dest", {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, InstallErrorKind::Io);
    EXPECT_EQ(read_file(dir / "outside.txt"), "keep");
}

TEST(ZipExtract, SymlinkFixtureBecomesAFile) {
    const fs::path src = fixture("read_format_zip_symlink.zip");
    if (src.empty()) GTEST_SKIP() << "fixture missing";
    const fs::path dest = make_temp_dir("fx") / "out";
    auto r = extract_archive(src, dest, {});
    ASSERT_TRUE(r) << fmt_install_error(r.error());
    EXPECT_EQ(tree(dest), (std::vector<std::string>{"file", "symlink"}));
    // The link's target is the entry called "file". Its name, not its content, is what must be
    // read here, which shows that no real link was made.
    EXPECT_EQ(read_file(dest / "symlink"), "file");
}

} // namespace
