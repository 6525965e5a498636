// Archives made to hurt: ones that fill the disk, lie about their sizes, carry names the system
// cannot take, or are no files at all.
#include <gtest/gtest.h>

#include "ac/install/extract.hpp"
#include "ac/install/scan.hpp"
#include "archive_builders.hpp"
#include "vyre/platform/file.hpp"
#include "vyre/platform/text.hpp"
#include "vyre/testing/child.hpp"
#include "vyre/testing/temp_home.hpp"

namespace fs = std::filesystem;
using namespace ac::install;
using testarc::make_zip;
using testarc::write_file;
using testarc::ZipItem;
using vyre::testing::make_temp_dir;

namespace {

std::uint32_t le32(const std::string& s, std::size_t at) {
    return std::uint32_t(std::uint8_t(s[at])) | std::uint32_t(std::uint8_t(s[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(s[at + 2])) << 16 | std::uint32_t(std::uint8_t(s[at + 3])) << 24;
}
void set32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + std::size_t(i)] = char((v >> (8 * i)) & 0xFF);
}
void set16(std::string& s, std::size_t at, std::uint32_t v) {
    s[at] = char(v & 0xFF);
    s[at + 1] = char((v >> 8) & 0xFF);
}

// A zip of one entry whose central directory then lists it `copies` times under other names: every
// entry points at the same compressed stream.
std::string overlapping_zip(int copies, const std::string& data) {
    std::string z = make_zip({ZipItem{"f0000", data, 8}});
    const std::size_t eocd = z.rfind(std::string("PK\x05\x06", 4));
    const std::size_t cd = le32(z, eocd + 16);
    const std::string record = z.substr(cd, eocd - cd);
    std::string all;
    for (int i = 0; i < copies; ++i) {
        std::string r = record;
        r.replace(46, 5, std::to_string(10000 + i)); // a name of the same length
        all += r;
    }
    std::string out = z.substr(0, cd) + all + z.substr(eocd);
    const std::size_t e = out.size() - 22;
    set16(out, e + 8, std::uint32_t(copies));
    set16(out, e + 10, std::uint32_t(copies));
    set32(out, e + 12, std::uint32_t(all.size()));
    return out;
}

struct Extracted {
    fs::path dest;
    std::expected<ExtractReport, InstallError> result;
};

Extracted extract_bytes(const fs::path& dir, const std::string& name, const std::string& bytes) {
    write_file(dir / name, bytes);
    Extracted e{dir / "stage" / "1", {}};
    e.result = extract_archive(dir / name, e.dest, {});
    return e;
}

TEST(HostileArchives, ZipsWhoseEntriesOverlapAreRefusedBeforeAnythingIsWritten) {
    const fs::path dir = make_temp_dir("overlap");
    // 1,000 entries of 1 MiB each from one stream of a few kilobytes.
    auto e = extract_bytes(dir, "bomb.zip", overlapping_zip(1000, std::string(1 << 20, '\0')));
    ASSERT_FALSE(e.result);
    EXPECT_EQ(fmt_install_error(e.result.error()),
              vyre::testing::path_text(dir / "bomb.zip") +
                  ": the archive's entries overlap, as in an archive made to fill the disk; nothing was unpacked");
    EXPECT_TRUE(fs::is_empty(e.dest));
    // One entry alone is an ordinary archive.
    auto one = extract_bytes(dir, "one.zip", overlapping_zip(1, "data"));
    ASSERT_TRUE(one.result) << fmt_install_error(one.result.error());
    EXPECT_EQ(testarc::read_file(one.dest / "10000"), "data");
}

// An archive that unpacks to more than the disk has free is refused before anything is written:
// checked against a small disk where the machine lets the test mount one, else against a disk that
// the platform layer says is nearly full.
TEST(HostileArchives, ArchivesLargerThanTheFreeSpaceAreRefused) {
    const fs::path dir = make_temp_dir("space");
    const fs::path disk = dir / "disk";
    std::string why;
    const bool mounted = vyre::testing::mount_small_disk(disk, 1 << 20, &why);
    if (!mounted) {
        fs::create_directories(disk);
        vyre::platform::testing::fill_disk_after(1 << 20);
        std::cout << "[ NOTE     ] " << why << "; the full disk is simulated\n";
    }
    const std::string zeros(3 << 20, '\0');
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"zeros.zip", make_zip({ZipItem{"a.bin", zeros, 8}, ZipItem{"b.txt", "small", 0}})},
        {"zeros.rar", testarc::make_rar4({testarc::RarItem{"a.bin", zeros}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / c.name, c.bytes);
        const fs::path dest = disk / "stage" / c.name;
        auto r = extract_archive(dir / c.name, dest, {});
        ASSERT_FALSE(r);
        const std::string text = fmt_install_error(r.error());
        EXPECT_TRUE(text.starts_with(vyre::testing::path_text(dir / c.name) + ": needs 3 MB of free space to unpack, but only ")) << text;
        EXPECT_TRUE(text.ends_with(" is free on the game's disk")) << text;
        EXPECT_TRUE(fs::is_empty(dest));
    }
    // What fits is unpacked.
    write_file(dir / "fits.zip", make_zip({ZipItem{"a.bin", std::string(100'000, '\0'), 8}}));
    EXPECT_TRUE(extract_archive(dir / "fits.zip", disk / "stage" / "fits", {}));
    if (mounted) vyre::testing::unmount_disk(disk);
    else vyre::platform::testing::fill_disk_after(std::nullopt);
}

TEST(HostileArchives, AnEntryLargerThanItDeclaresFailsAtOnce) {
    const fs::path dir = make_temp_dir("sizes");
    // A zip entry that says 10 bytes and inflates to 5 MB.
    std::string z = make_zip({ZipItem{"first.txt", "ok", 0}, ZipItem{"liar.bin", std::string(5 << 20, 'x'), 8}});
    const std::size_t eocd = z.rfind(std::string("PK\x05\x06", 4));
    const std::size_t second = z.find(std::string("PK\x01\x02", 4), le32(z, eocd + 16) + 1);
    set32(z, second + 24, 10);
    auto e = extract_bytes(dir, "liar.zip", z);
    ASSERT_FALSE(e.result);
    EXPECT_EQ(fmt_install_error(e.result.error()),
              vyre::testing::path_text(e.dest / "liar.bin") + ": File is larger than its declared uncompressed size");
    EXPECT_LE(fs::file_size(e.dest / "liar.bin"), 10u);
    EXPECT_EQ(testarc::read_file(e.dest / "first.txt"), "ok");

    // A RAR entry whose data is longer or shorter than its declared size is damaged, whatever its
    // checksum says.
    for (std::int64_t declared : {10, 200}) {
        SCOPED_TRACE(declared);
        testarc::RarItem item{"data.bin", std::string(100, 'r')};
        item.declared_size = declared;
        auto r = extract_bytes(dir, "liar" + std::to_string(declared) + ".rar", testarc::make_rar4({item}));
        ASSERT_FALSE(r.result);
        EXPECT_TRUE(fmt_install_error(r.result.error()).ends_with(": File CRC error")) << fmt_install_error(r.result.error());
    }
}

// A name the system does not take leaves out its own entry only, and the scan says which: on Linux
// a long Japanese name (three bytes a character there, one UTF-16 unit on Windows, which takes it)
// and a path past 4,096 bytes; on Windows that path alone (past MAX_PATH).
#ifdef _WIN32
constexpr bool kWindowsNames = true;
#else
constexpr bool kWindowsNames = false;
#endif

TEST(HostileArchives, NamesTooLongForTheSystemLeaveOutOnlyTheirEntry) {
    const fs::path base = make_temp_dir("long");
    std::string japanese;
    for (int i = 0; i < 25; ++i) japanese += "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE5\x90\x8D"; // 日本語名
    std::string deep;
    for (int i = 0; i < 20; ++i) {
        deep.append(230, char('a' + i));
        deep += '/';
    }
    const std::string zip =
        make_zip({ZipItem{"mycar/ui/ui_car.json", R"({"name":"Long Names"})", 0},
                  ZipItem{"mycar/skins/" + japanese + "/preview.jpg", "jpg", 0}, ZipItem{deep + "x.txt", "deep", 0},
                  ZipItem{"mycar/data.ini", "[X]", 0}});
    write_file(base / "cars.zip", zip);
    auto direct = extract_archive(base / "cars.zip", base / "direct", {});
    ASSERT_TRUE(direct) << fmt_install_error(direct.error());
    const std::string japanese_entry = "mycar/skins/" + japanese + "/preview.jpg";
    const std::vector<std::string> too_long = kWindowsNames ? std::vector<std::string>{deep + "x.txt"}
                                                            : std::vector<std::string>{japanese_entry, deep + "x.txt"};
    EXPECT_EQ(direct->skipped, too_long);
    if (kWindowsNames) {
        EXPECT_EQ(testarc::read_file(base / "direct" / vyre::platform::utf8_path(japanese_entry)), "jpg");
    }
    EXPECT_EQ(testarc::read_file(base / "direct" / "mycar" / "data.ini"), "[X]");

    fs::create_directories(base / "game" / "content" / "cars");
    auto scan = scan_mod_sources(base / "game", "1", {base / "cars.zip"}, {});
    ASSERT_EQ(scan.items.size(), 1u);
    ASSERT_EQ(scan.warnings.size(), 1u);
    EXPECT_EQ(scan.warnings[0], kWindowsNames ? "cars.zip: 1 file was left out because the name is too long for this system: " + deep + "x.txt"
                                              : "cars.zip: 2 files were left out because the name is too long for this system: " +
                                                    japanese_entry + ", " + deep + "x.txt");
}

TEST(HostileArchives, APipeIsRefusedAsASourceInsteadOfWaitedOn) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no FIFOs in its folders (its named pipes live apart, below \\\\.\\pipe\\)";
#endif
    const fs::path base = make_temp_dir("pipe");
    fs::create_directories(base / "game" / "content");
    ASSERT_EQ(std::system(("mkfifo " + testarc::sh_quote(vyre::testing::path_text(base / "pipe.zip"))).c_str()), 0);
    auto scan = scan_mod_sources(base / "game", "1", {base / "pipe.zip"}, {});
    EXPECT_TRUE(scan.items.empty());
    EXPECT_EQ(scan.warnings, (std::vector<std::string>{vyre::testing::path_text(base / "pipe.zip") + ": not a file or a folder"}));
    EXPECT_FALSE(fs::exists(scan.staging_folder));
}

TEST(HostileArchives, AScanStopsWhenCancelledAndGivesItsRoomBack) {
    const fs::path base = make_temp_dir("cancel");
    fs::create_directories(base / "game" / "content");
    std::vector<ZipItem> many;
    for (int i = 0; i < 64; ++i) many.push_back(ZipItem{"car/f" + std::to_string(i), std::string(10'000, 'x'), 8});
    many.push_back(ZipItem{"car/ui/ui_car.json", "{}", 0});
    write_file(base / "a.zip", make_zip(many));
    write_file(base / "b.zip", make_zip(many));
    std::atomic<bool> cancel{false};
    std::vector<ModProgress> seen;
    auto scan = scan_mod_sources(base / "game", "9", {base / "a.zip", base / "b.zip"},
                                 [&](const ModProgress& p) {
                                     seen.push_back(p);
                                     if (p.done == 16) cancel = true; // the player presses Cancel
                                 },
                                 &cancel);
    EXPECT_TRUE(scan.cancelled);
    EXPECT_TRUE(scan.items.empty());
    EXPECT_FALSE(fs::exists(scan.staging_folder));
    EXPECT_FALSE(fs::exists(staging_dir(base / "game")));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().done, 16u); // nothing after the cancel, and b.zip never started
    for (const auto& p : seen) EXPECT_EQ(p.source, "a.zip");
}

} // namespace
