/*
 * Drives extract_archive on RAR 4 and RAR 5 input and checks the files written, the error and the
 * progress reports. Archives come from two places: make_rar4 and make_rar5 build bytes for exact
 * cases such as bad checksums or hostile link targets, and fixture files cover real compression,
 * encryption and volumes. Tests that rely on fixtures skip themselves when those are missing. A
 * failed extraction leaves what it had written, so the tests compare the remaining files as well
 * as the error. The last test reads the headers alone, from memory.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "ac/install/extract.hpp"
#include "ac/install/rar_headers.hpp"
#include "archive_builders.hpp"
#include "vyre/platform/text.hpp"
#include "vyre/testing/temp_home.hpp"

namespace fs = std::filesystem;
using namespace ac::install;
using namespace testarc;
using vyre::testing::make_temp_dir;

namespace {

// Keeps the source path because errors carry it, and the destination for looking at the files
// afterwards. A default-made result counts as a success until extract_archive's answer is
// assigned.
struct Outcome {
    fs::path source, dest;
    Reports reports;
    std::expected<ExtractReport, InstallError> result;
};

Outcome extract_rar_bytes(const std::string& bytes) {
    const fs::path dir = make_temp_dir("rar");
    Outcome o;
    o.source = dir / "mod.rar";
    write_file(o.source, bytes);
    // Two levels that do not exist yet. An entry that climbs one level out of "1" would land in
    // "stage", where listing the parent folder shows it.
    o.dest = dir / "stage" / "1";
    o.result = extract_archive(o.source, o.dest, o.reports.fn());
    return o;
}

// Copies fixtures into a fresh folder (volumes are looked for beside the first).
fs::path copy_fixtures(const std::vector<std::string>& names) {
    const fs::path dir = make_temp_dir("rarfx");
    for (const auto& n : names) {
        const fs::path src = fixture(n);
        // One missing fixture gives an empty path for the whole set; callers take that as the sign
        // to skip.
        if (src.empty()) return {};
        fs::copy_file(src, dir / n);
        // The shared fixtures are read-only, which Windows would not let a test delete.
        fs::permissions(dir / n, fs::perms::owner_write, fs::perm_options::add);
    }
    return dir;
}

TEST(RarExtract, UnsafeNamesAreSkippedThroughTheReader) {
    std::vector<RarItem> items = {
        {"..\\evil.txt", "x"}, {"a:b.txt", "x"}, {"dir\\sub\\file.txt", "deep"}, {"ok.txt", "fine"},
        {"\\abs.txt", "abs"},  {"dir", "", 0xE0}, {"..\\..\\up\\evil", "x"},
    };
    Outcome o = extract_rar_bytes(make_rar4(items));
    ASSERT_TRUE(o.result) << fmt_install_error(o.result.error());
    // "\\abs.txt" loses its leading separator and stays below the destination, while names with
    // ".." or a colon are dropped without failing the archive.
    EXPECT_EQ(tree(o.dest.parent_path()),
              (std::vector<std::string>{"1/", "1/abs.txt", "1/dir/", "1/dir/sub/", "1/dir/sub/file.txt", "1/ok.txt"}));
    EXPECT_EQ(read_file(o.dest / "dir/sub/file.txt"), "deep");
    // The three skipped entries count too: 3 skipped and 4 extracted make 7. With fewer than
    // sixteen entries the closing report is the only one.
    EXPECT_EQ(o.reports.pairs(), (std::vector<std::string>{"7/7"}));
}

TEST(RarExtract, ProgressAfterEverySixteenthEntry) {
    // 16 is the edge: the periodic report and the closing one both come at the same entry, giving
    // 16/0 and then 16/16. With 20 entries it is 16/0 and 20/20.
    for (int n : {16, 20}) {
        std::vector<RarItem> items;
        for (int i = 0; i < n; ++i) items.push_back({"f" + std::to_string(i), "v" + std::to_string(i)});
        const fs::path dir = make_temp_dir("rarp");
        write_file(dir / "m.rar", make_rar4(items));
        std::vector<std::string> seen;
        bool sixteenth_written = false;
        auto r = extract_archive(dir / "m.rar", dir / "out", [&](const ModProgress& p) {
            seen.push_back(std::to_string(p.done) + "/" + std::to_string(p.total));
            // A total of 0 marks a report made on the way, before the number of entries is known.
            // Files are numbered from f0, so f15 is the sixteenth and must already be on disk when
            // the report arrives.
            if (p.total == 0) sixteenth_written = fs::exists(dir / "out" / "f15");
        });
        ASSERT_TRUE(r) << fmt_install_error(r.error());
        const std::string end = std::to_string(n) + "/" + std::to_string(n);
        EXPECT_EQ(seen, (std::vector<std::string>{"16/0", end}));
        EXPECT_TRUE(sixteenth_written);
    }
}

TEST(RarExtract, RefusalsAndFailures) {
    struct Case {
        const char* label;
        std::string bytes;
        const char* message; // null: password refusal
        // Files expected on disk after the failure, since nothing is rolled back.
        std::vector<std::string> left;
    };
    // c.txt alone is encrypted. The two files before it are kept, and d.txt is not reached
    // although it is readable.
    std::vector<RarItem> third_encrypted = {{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c", 0x04}, {"d.txt", "d"}};
    std::vector<RarItem> bad_crc = {{"a.txt", "a"}, {"b.txt", "bbbb", 0, 29, 0x30, 2, 0x20, true}};
    std::vector<RarItem> old = {{"a.txt", "a"}, {"b.txt", "compressed", 0, 20, 0x33}};
    // Where the check happens decides what is left. A bad checksum shows only after the data is
    // written, so b.txt stays; an old method is refused before b.txt is created; a solid archive
    // is refused before its first entry. The damaged case passes its length explicitly because the
    // signature ends in a NUL.
    const std::vector<Case> cases = {
        {"encrypted flag", make_rar4(third_encrypted), nullptr, {"a.txt", "b.txt"}},
        {"bad crc", make_rar4(bad_crc), "File CRC error", {"a.txt", "b.txt"}},
        {"solid", make_rar4({{"a.txt", "a"}}, 0x08), "solid RAR 4 archives are not supported", {}},
        {"old method", make_rar4(old), "RAR 1.x and 2.x compression is not supported", {"a.txt"}},
        {"not rar", "Rar! but not really an archive", "Not a RAR archive", {}},
        {"damaged main header", std::string("Rar!\x1a\x07\x00", 7) + std::string(13, '\x01'), "Archive header damaged", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Outcome o = extract_rar_bytes(c.bytes);
        ASSERT_FALSE(o.result);
        // Comparing whole errors checks kind, path and text at once.
        if (!c.message) EXPECT_EQ(o.result.error(), InstallError::password(vyre::testing::path_text(o.source)));
        else EXPECT_EQ(o.result.error(), InstallError::message(vyre::testing::path_text(o.source), c.message));
        EXPECT_EQ(tree(o.dest), c.left);
    }
}

TEST(RarExtract, FixturesPasswordsAndEncryptedHeaders) {
    // Two sorts of encryption: in the first two archives only file data is encrypted, so names can
    // be read and a.txt comes out. In the "filenames" pair the headers are encrypted too.
    const fs::path dir = copy_fixtures({"read_format_rar4_encrypted.rar", "read_format_rar5_encrypted.rar",
                                        "read_format_rar4_encrypted_filenames.rar", "read_format_rar5_encrypted_filenames.rar"});
    if (dir.empty()) GTEST_SKIP() << "fixtures missing";
    for (const char* name : {"read_format_rar4_encrypted.rar", "read_format_rar5_encrypted.rar"}) {
        auto r = extract_archive(dir / name, dir / (std::string(name) + "-out"), {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), InstallError::password(vyre::testing::path_text(dir / name)));
        // b.txt, the first encrypted entry, is never written.
        EXPECT_EQ(tree(dir / (std::string(name) + "-out")), (std::vector<std::string>{"a.txt"}));
    }
    for (const char* name : {"read_format_rar4_encrypted_filenames.rar", "read_format_rar5_encrypted_filenames.rar"}) {
        auto r = extract_archive(dir / name, dir / (std::string(name) + "-out"), {});
        ASSERT_FALSE(r);
        // Here the error is an ordinary message with the reader's text, not the password kind used
        // above.
        EXPECT_EQ(r.error(), InstallError::message(vyre::testing::path_text(dir / name), "Password for encrypted archive not specified"));
    }
}

TEST(RarExtract, Volumes) {
    const fs::path dir = copy_fixtures({"rar_multivolume_single_file.part1.rar", "rar_multivolume_single_file.part2.rar",
                                        "rar_multivolume_single_file.part3.rar",
                                        "read_format_rar5_multiarchive_solid.part01.rar",
                                        "read_format_rar5_multiarchive_solid.part02.rar",
                                        "read_format_rar5_multiarchive_solid.part03.rar",
                                        "read_format_rar5_multiarchive_solid.part04.rar"});
    if (dir.empty()) GTEST_SKIP() << "fixtures missing";
    Reports rep4;
    // Only the first volume is passed; the others are found beside it by name.
    ASSERT_TRUE(extract_archive(dir / "rar_multivolume_single_file.part1.rar", dir / "v4", rep4.fn()));
    EXPECT_EQ(fs::file_size(dir / "v4" / "LibarchiveAddingTest.html"), 20111u);
    // One file spread over three volumes is one entry, so the count is 1/1 and not one per volume.
    EXPECT_EQ(rep4.pairs(), (std::vector<std::string>{"1/1"}));

    Reports rep5;
    ASSERT_TRUE(extract_archive(dir / "read_format_rar5_multiarchive_solid.part01.rar", dir / "v5", rep5.fn()));
    EXPECT_EQ(tree(dir / "v5").size(), 9u);
    EXPECT_EQ(fs::file_size(dir / "v5" / "elf-Linux-ARMv7-ls"), 90808u);

    // A later volume alone is refused at once.
    for (const char* later : {"rar_multivolume_single_file.part2.rar", "read_format_rar5_multiarchive_solid.part03.rar"}) {
        auto r = extract_archive(dir / later, dir / (std::string(later) + "-out"), {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, InstallErrorKind::Message);
        // is_empty throws for a path that does not exist, so this also shows that the destination
        // folder was made before the refusal.
        EXPECT_TRUE(fs::is_empty(dir / (std::string(later) + "-out")));
    }

    // A missing next volume ends the entry that needs it.
    fs::remove(dir / "rar_multivolume_single_file.part3.rar");
    auto missing = extract_archive(dir / "rar_multivolume_single_file.part1.rar", dir / "v4-missing", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), InstallError::message(vyre::testing::path_text(dir / "rar_multivolume_single_file.part1.rar"),
                                                     "Could not open next volume"));
}

TEST(RarExtract, LinksBecomeFilesAndHardLinksCopyUnderTheCLocale) {
    // The "C" locale cannot convert characters outside ASCII, so the names below come out right
    // only if their conversion does not go through the locale. The setting is for the whole
    // process and is not put back.
    std::setlocale(LC_ALL, "C");
    const fs::path dir = copy_fixtures({"read_format_rar.rar", "read_format_rar5_symlink.rar", "read_format_rar5_unicode.rar",
                                        "read_format_rar_unicode.rar"});
    if (dir.empty()) GTEST_SKIP() << "fixtures missing";
    ASSERT_TRUE(extract_archive(dir / "read_format_rar.rar", dir / "r4", {}));
    EXPECT_EQ(tree(dir / "r4"), (std::vector<std::string>{"test.txt", "testdir/", "testdir/test.txt", "testemptydir/", "testlink"}));
    // A symbolic link becomes a plain file whose content is the link's target, so nothing written
    // can point elsewhere.
    EXPECT_EQ(read_file(dir / "r4" / "testlink"), "test.txt");

    ASSERT_TRUE(extract_archive(dir / "read_format_rar5_symlink.rar", dir / "r5", {}));
    EXPECT_EQ(read_file(dir / "r5" / "symlink.txt"), "file.txt");
    EXPECT_EQ(read_file(dir / "r5" / "dirlink"), "dir");

    ASSERT_TRUE(extract_archive(dir / "read_format_rar5_unicode.rar", dir / "u5", {}));
    const std::string wave = "\xF0\x9F\x91\x8B\xF0\x9F\x8C\x8E.txt"; // 👋🌎.txt
    EXPECT_EQ(read_file(dir / "u5" / vyre::platform::utf8_path("\xE2\x92\xBD\xE2\x93\x90\xE2\x93\xA1\xE2\x93\x93 \xE2\x93\x81\xE2\x93\x98\xE2\x93\x9D\xE2\x93\x9A.txt")),
              read_file(dir / "u5" / vyre::platform::utf8_path(wave))); // the hard link "Ⓗⓐⓡⓓ Ⓛⓘⓝⓚ.txt" copies the file
    // This entry is a symbolic link with a name in script letters; its file holds the target's
    // name, which is the emoji name itself.
    EXPECT_EQ(read_file(dir / "u5" / vyre::platform::utf8_path("\xF0\x9D\x92\xAE\xF0\x9D\x93\x8E\xF0\x9D\x93\x82\xF0\x9D\x92\xB7\xF0\x9D\x91\x9C\xF0\x9D\x93\x81\xF0\x9D\x92\xBE\xF0\x9D\x92\xB8 \xF0\x9D\x90\xBF\xF0\x9D\x92\xBE\xF0\x9D\x93\x83\xF0\x9D\x93\x80.txt")),
              wave);

    ASSERT_TRUE(extract_archive(dir / "read_format_rar_unicode.rar", dir / "u4", {}));
    EXPECT_EQ(fs::file_size(dir / "u4" / vyre::platform::utf8_path("\xE8\xA1\xA8\xE3\x81\xA0\xE3\x82\x88") /
                            vyre::platform::utf8_path("\xE6\xBC\xA2\xE5\xAD\x97\xE9\x95\xB7\xE3\x81\x84\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB\xE5\x90\x8D"
                            "long-filename-in-\xE6\xBC\xA2\xE5\xAD\x97.txt")),
              5u);
    tree(dir); // no links anywhere
}

TEST(RarExtract, Rar5LinksAndEncryptionRecords) {
    // The number after the two flags is the link kind: 1 for symbolic links, 4 for hard links and
    // 5 for copies. The "car" folder comes after a file inside it, so the folder already exists
    // when its entry is reached. Links of kind 4 and 5 copy a file extracted earlier, which is why
    // data.ini stands first.
    const std::vector<Rar5Item> items = {
        {"car/data.ini", "[HEADER]\r\nVERSION=1\r\n"},
        {"car", "", true},
        {"car/sym", "", false, false, 1, "/etc/passwd"},
        {"car/copy.ini", "", false, false, 5, "car/data.ini"},
        {"car/hard.ini", "", false, false, 4, "car\\data.ini"},
        {"car/outside", "", false, false, 4, "../../etc/passwd"},
        {"car/missing", "", false, false, 5, "car/not-there.ini"},
        {"car/self", "", false, false, 4, "car/self"},
        {"secret.txt", "ciphertext", false, true},
        {"after.txt", "never"},
    };
    Outcome o = extract_rar_bytes(make_rar5(items));
    ASSERT_FALSE(o.result);
    EXPECT_EQ(o.result.error(), InstallError::password(vyre::testing::path_text(o.source)));
    // Targets that lead outside, do not exist or name the link itself give no file and no error. A
    // backslash in the target works like a slash, as hard.ini shows. Extraction ends at
    // secret.txt, so after.txt is absent.
    EXPECT_EQ(tree(o.dest), (std::vector<std::string>{"car/", "car/copy.ini", "car/data.ini", "car/hard.ini", "car/sym"}));
    // The file holds the target as text; the system's file is not read.
    EXPECT_EQ(read_file(o.dest / "car/sym"), "/etc/passwd");
    EXPECT_EQ(read_file(o.dest / "car/copy.ini"), "[HEADER]\r\nVERSION=1\r\n");
    EXPECT_EQ(read_file(o.dest / "car/hard.ini"), "[HEADER]\r\nVERSION=1\r\n");

    // Without the encrypted entry the rest goes through, and all ten headers count.
    std::vector<Rar5Item> clean(items.begin(), items.begin() + 8);
    clean.push_back(items[9]);
    Outcome ok = extract_rar_bytes(make_rar5(clean));
    ASSERT_TRUE(ok.result) << fmt_install_error(ok.result.error());
    EXPECT_EQ(read_file(ok.dest / "after.txt"), "never");
    // The list has nine entries, the first eight items and after.txt. The three links that write
    // no file are counted as well, hence 9/9.
    EXPECT_EQ(ok.reports.pairs(), (std::vector<std::string>{"9/9"}));
}

TEST(RarExtract, OtherFixtures) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"read_format_rar5_stored.rar", {"helloworld.txt"}},
        {"read_format_rar5_compressed.rar", {"test.bin"}},
        {"read_format_rar5_multiple_files.rar", {"test1.bin", "test2.bin", "test3.bin", "test4.bin"}},
        {"read_format_rar5_multiple_files_solid.rar", {"test1.bin", "test2.bin", "test3.bin", "test4.bin"}},
    };
    for (const auto& [name, files] : cases) {
        const fs::path src = fixture(name);
        // Skipping leaves the whole test, including the self-extracting case below.
        if (src.empty()) GTEST_SKIP() << "fixtures missing";
        const fs::path dest = make_temp_dir("rarfx") / "out";
        auto r = extract_archive(src, dest, {});
        ASSERT_TRUE(r) << fmt_install_error(r.error());
        EXPECT_EQ(tree(dest), files) << name;
    }
    const fs::path sfx = fixture("read_format_rar5_sfx.exe");
    if (!sfx.empty()) {
        auto r = extract_archive(sfx, make_temp_dir("sfx") / "out", {});
        ASSERT_FALSE(r);
        // A self-extracting archive is refused as a file type, although it contains RAR data.
        EXPECT_EQ(r.error().kind, InstallErrorKind::Unsupported);
    }
}

TEST(RarHeaders, UnicodeNamesAndFlags) {
    // "ü.txt" stored as a plain name "u.txt" and the packed Unicode form after a NUL.
    std::string name = std::string("u.txt") + '\0';
    name += '\0';                     // high byte 0
    // One flags byte serves four units, two bits each, and zero means the unit is stored as one
    // byte. The five letters therefore need a second flags byte: 0xFC, ".", "t", "x" follow the
    // first one and the last "t" follows the second.
    name += char(0x00);               // flags: four times "one byte"
    name += char(0xFC) + std::string(".tx") ;
    name += char(0x00);               // flags for the last unit
    name += 't';
    // 0x200 marks the name as having the packed form; the reader must return "ü.txt" and not the
    // plain "u.txt" before the NUL.
    std::vector<RarItem> items = {{name, "x", 0x200}, {"d", "", 0xE0}};
    const std::string bytes = make_rar4(items);
    RarVolume v = read_rar_volume(MemorySource(bytes));
    ASSERT_EQ(v.status, 0);
    ASSERT_EQ(v.files.size(), 2u);
    EXPECT_EQ(v.files[0].name, u"\u00FC.txt");
    // Equality, not a bit test: the directory entry must carry this flag and no other.
    EXPECT_EQ(v.files[1].flags, kRarDirectory);
}

} // namespace
