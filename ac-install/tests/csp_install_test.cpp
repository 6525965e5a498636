#include <gtest/gtest.h>

#include <map>
#include <mutex>


#include "ac/install/csp/archive_install.hpp"
#include "archive_builders.hpp"
#include "vyre/testing/loopback_server.hpp"
#include "vyre/testing/os_errors.hpp"
#include "vyre/platform/text.hpp"
#include "vyre/testing/temp_home.hpp"

namespace fs = std::filesystem;
using namespace ac::install::csp;
using testarc::make_zip;
using testarc::read_file;
using testarc::write_file;
using testarc::ZipItem;

namespace {

const std::string kHead = "# Generated automatically during last patch installation via Vyre Ridirad Aduvode.\n"
                          "# Do not edit, unless you have to for some reason.\n";

ZipItem file(std::string name, std::string data) { return ZipItem{name, data, 8}; }
ZipItem folder(std::string name) { return ZipItem{name, "", 0}; }

std::string manifest(int build) { return "[VERSION]\r\nSHADERS_PATCH=v" + std::to_string(build) + "\r\nSHADERS_PATCH_BUILD=" + std::to_string(build) + "\r\n"; }

struct CspInstallFixture : ::testing::Test {
    vyre::testing::LoopbackServer srv;
    fs::path base, game, ext, downloads, trash;
    std::mutex mu;
    std::map<std::string, std::string> archives; // served path -> bytes
    std::map<std::string, int> hits;
    std::vector<CspProgress> events;
    std::atomic<bool> cancel{false};

    void SetUp() override {
        base = vyre::testing::make_temp_dir("cspinst");
        game = base / "game";
        ext = game / "extension";
        downloads = base / "local" / "csp";
        trash = base / "xdg" / "Trash";
        vyre::testing::set_env("XDG_DATA_HOME", vyre::platform::path_utf8(base / "xdg"));
        fs::create_directories(game);
        write_file(game / "acs.exe", "MZ");
        srv.server.Get(R"(/csp-service/patch/(get|chunk)/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mu);
            ++hits[req.path];
            auto it = archives.find(req.path);
            if (it == archives.end()) {
                res.status = 404;
                return;
            }
            res.set_content(it->second, "application/zip");
        });
        srv.start();
    }
    void TearDown() override { vyre::testing::unset_env("XDG_DATA_HOME"); }

    Release serve(std::string version, std::uint32_t build, const std::string& main, std::optional<std::string> chunk = {},
                  const std::string& data = {}) {
        std::lock_guard lock(mu);
        archives["/csp-service/patch/get/" + version] = main;
        if (chunk) archives["/csp-service/patch/chunk/" + *chunk] = data;
        return Release{version, build, main.size(), chunk, chunk ? data.size() : 0, {}, ""};
    }
    int hit(const std::string& path) {
        std::lock_guard lock(mu);
        return hits[path];
    }
    std::expected<void, CspError> install(const Release& r) {
        events.clear();
        return run_csp_install(CspInstallJob{game, downloads, r, srv.url("/csp-service/")}, cancel,
                               [&](const CspProgress& p) { events.push_back(p); });
    }
    std::string log() { return read_file(ext / "installed.log"); }
    std::string mtime(const fs::path& rel) { return std::to_string(log_modified_time(ext / rel)); }
    void set_mtime(const fs::path& p, std::int64_t t) { testarc::set_mtime(p, t); }
    // As if the last install had been made `seconds` ago: its files and their logged times moved back.
    void age_install(std::int64_t seconds) {
        auto parsed = parse_installed_log(ext / "installed.log");
        ASSERT_TRUE(parsed);
        std::string text = log();
        for (const auto& f : parsed->main.files) {
            const auto at = text.find("file: " + f.path + ":");
            ASSERT_NE(at, std::string::npos);
            const auto end = text.find('\n', at);
            const auto colon = text.rfind(':', end);
            text.replace(colon + 1, end - colon - 1, std::to_string(f.modified - seconds));
            set_mtime(ext / replace_all(f.path, '\\', '/'), static_cast<std::int64_t>(f.modified - seconds));
        }
        write_file(ext / "installed.log", text);
    }
    static std::string replace_all(std::string s, char from, char to) {
        std::replace(s.begin(), s.end(), from, to);
        return s;
    }
    std::vector<std::string> trashed() {
        std::vector<std::string> names;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(trash / "files", ec)) names.push_back(vyre::testing::path_text(e.path().filename()));
        std::ranges::sort(names);
        return names;
    }
};

std::string main_zip(int build, std::string lua = "print(1)") {
    return make_zip({file("dwrite.dll", "LOADER" + std::to_string(build)), folder("extension/"), folder("extension/config/"),
                     file("extension/config/data_manifest.ini", manifest(build)), folder("extension/lua/"),
                     file("extension/lua/x.lua", lua), file("MODS/Other/extension/y.txt", "no"),
                     file("extension/../evil.txt", "no"), file("extension/empty.txt", "")});
}
std::string data_zip(std::string tag) {
    return make_zip({file("MODS/Shaders Lights Patch - Data/extension/data/d.bin", "data-" + tag), file("extension/root.bin", "no")});
}

TEST_F(CspInstallFixture, FirstInstallWithoutALogThenTheSameReleaseThenANewChunk) {
    write_file(game / "dwrite.dll", "OLD");
    write_file(ext / "config" / "user.INI", "[X]\r\nA=1\r\n");
    write_file(ext / "config" / "video.ini", "[Y]\r\n");
    write_file(ext / "config" / "notes.txt", "mine");
    Release r = serve("0.2.5", 3100, main_zip(3100), "fx-1", data_zip("1"));
    ASSERT_TRUE(install(r)) << fmt_csp_error(install(r).error());
    if (testarc::kOwnTrash) {
        EXPECT_EQ(trashed(), (std::vector<std::string>{"user.INI", "video.ini"}));
    }
    EXPECT_EQ(vyre::testing::names_in(ext / "config"), (std::vector<std::string>{"data_manifest.ini", "notes.txt"}));
    EXPECT_EQ(read_file(ext / "config" / "notes.txt"), "mine");
    EXPECT_EQ(read_file(game / "dwrite.dll"), "LOADER3100");
    EXPECT_FALSE(fs::exists(game / "dwrite.dll.vizido-old"));
    EXPECT_FALSE(fs::exists(game / "evil.txt"));
    EXPECT_FALSE(fs::exists(ext / "y.txt"));
    EXPECT_FALSE(fs::exists(ext / "root.bin"));
    const std::string want = kHead + "version: 0.2.5\nbuild: 3100\n"
                             "directory: config\n"
                             "file: config\\data_manifest.ini:" + xxh32_text(manifest(3100)) + ":" +
                             std::to_string(manifest(3100).size()) + ":" + mtime("config/data_manifest.ini") + "\n"
                             "directory: lua\n"
                             "file: lua\\x.lua:" + xxh32_text("print(1)") + ":8:" + mtime("lua/x.lua") + "\n"
                             "file: empty.txt:46947589:0:" + mtime("empty.txt") + "\n"
                             "chunk: fx-1\n"
                             "file: data\\d.bin:" + xxh32_text("data-1") + ":6:" + mtime("data/d.bin") + "\n";
    EXPECT_EQ(log(), want);
    EXPECT_EQ(hit("/csp-service/patch/get/0.2.5"), 1);
    EXPECT_EQ(hit("/csp-service/patch/chunk/fx-1"), 1);
    EXPECT_TRUE(fs::is_empty(downloads));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().stage, "download");
    EXPECT_EQ(events.front().total, r.size + r.chunk_size);
    EXPECT_EQ(events.back(), (CspProgress{"done", 1, 1}));
    EXPECT_FALSE(fs::exists(installing_marker_path(game)));

    // The same release again: nothing downloaded, the log written again as it was.
    write_file(ext / "installed.log", want);
    ASSERT_TRUE(install(r));
    EXPECT_EQ(hit("/csp-service/patch/get/0.2.5"), 1);
    EXPECT_EQ(hit("/csp-service/patch/chunk/fx-1"), 1);
    EXPECT_EQ(log(), want);
    EXPECT_EQ(events, (std::vector<CspProgress>{{"done", 1, 1}}));

    // Same build, a new chunk: only the data package.
    Release r2 = serve("0.2.5", 3100, main_zip(3100), "fx-2", data_zip("2"));
    ASSERT_TRUE(install(r2));
    EXPECT_EQ(hit("/csp-service/patch/get/0.2.5"), 1);
    EXPECT_EQ(hit("/csp-service/patch/chunk/fx-2"), 1);
    EXPECT_EQ(read_file(ext / "data" / "d.bin"), "data-2");
    EXPECT_EQ(log(), want.substr(0, want.find("chunk: ")) + "chunk: fx-2\nfile: data\\d.bin:" + xxh32_text("data-2") + ":6:" +
                         mtime("data/d.bin") + "\n");
}

TEST_F(CspInstallFixture, PlayersChangesStaleFilesAndFolders) {
    Release r = serve("1", 3100, main_zip(3100));
    ASSERT_TRUE(install(r));
    // The player edits: one file saved 61 s after its logged time, one 60 s after.
    write_file(ext / "lua" / "mine.lua", "x");
    auto logged = parse_installed_log(ext / "installed.log");
    ASSERT_TRUE(logged);
    const auto t = static_cast<std::int64_t>(logged->main.files[1].modified);
    set_mtime(ext / "lua" / "x.lua", t + 61);
    set_mtime(ext / "empty.txt", t + 60);
    const auto before = testarc::file_id(ext / "empty.txt");
    // Stale things the log lists: a file, folders (one left with a file of the player's in it), and
    // paths leading out of the extension folder, which are never touched.
    write_file(ext / "old.txt", "old");
    set_mtime(ext / "old.txt", t);
    fs::create_directories(ext / "gone" / "a" / "b");
    fs::create_directories(ext / "kept");
    write_file(ext / "kept" / "players.txt", "keep");
    write_file(game / "outside.txt", "outside");
    fs::create_directories(game / "outdir");
    std::string text = log();
    text += "file: old.txt:1:3:" + std::to_string(t) + "\nfile: ..\\outside.txt:1:2:0\nfile: /etc/passwd:1:2:0\n"
            "directory: gone\ndirectory: gone\\a\\b\ndirectory: gone\\a\ndirectory: kept\ndirectory: ..\\outdir\n";
    write_file(ext / "installed.log", text);

    Release r2 = serve("2", 3200, main_zip(3200, "print(2)"));
    ASSERT_TRUE(install(r2)) << fmt_csp_error(install(r2).error());
    if (testarc::kOwnTrash) {
        EXPECT_EQ(trashed(), (std::vector<std::string>{"x.lua"}));
    }
    EXPECT_EQ(read_file(ext / "lua" / "x.lua"), "print(2)");
    EXPECT_EQ(read_file(ext / "lua" / "mine.lua"), "x");
    EXPECT_EQ(testarc::file_id(ext / "empty.txt"), before); // unchanged hash: not rewritten
    EXPECT_EQ(testarc::mtime_of(ext / "empty.txt"), t + 60);
    EXPECT_NE(log().find("file: empty.txt:46947589:0:" + std::to_string(t + 60) + "\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(ext / "old.txt"));
    EXPECT_FALSE(fs::exists(ext / "gone"));
    EXPECT_TRUE(fs::exists(ext / "kept" / "players.txt"));
    EXPECT_EQ(read_file(game / "outside.txt"), "outside");
    EXPECT_TRUE(fs::is_directory(game / "outdir"));
    EXPECT_EQ(read_file(game / "dwrite.dll"), "LOADER3200");
}

TEST_F(CspInstallFixture, NoLoaderInTheArchiveTouchesNothing) {
    write_file(game / "dwrite.dll", "OLD");
    write_file(ext / "config" / "user.ini", "[X]\n");
    Release r = serve("1", 3100, make_zip({file("extension/lua/x.lua", "x")}));
    auto got = install(r);
    ASSERT_FALSE(got);
    EXPECT_EQ(fmt_csp_error(got.error()), "The download was incomplete or damaged. Try again.");
    EXPECT_EQ(read_file(game / "dwrite.dll"), "OLD");
    EXPECT_TRUE(fs::exists(ext / "config" / "user.ini"));
    EXPECT_FALSE(fs::exists(ext / "lua"));
    EXPECT_FALSE(fs::exists(ext / "installed.log"));
    EXPECT_TRUE(fs::is_empty(downloads));
}

TEST_F(CspInstallFixture, LeftoverArchivesAreUsedOnlyWithTheirSize) {
    const std::string z = main_zip(3100);
    Release r = serve("1", 3100, z);
    write_file(downloads / "csp-1.zip", z);
    ASSERT_TRUE(install(r));
    EXPECT_EQ(hit("/csp-service/patch/get/1"), 0);
    fs::remove(ext / "installed.log");
    write_file(downloads / "csp-1.zip", z.substr(0, z.size() - 1));
    ASSERT_TRUE(install(r));
    EXPECT_EQ(hit("/csp-service/patch/get/1"), 1);
    EXPECT_FALSE(fs::exists(downloads / "csp-1.zip"));
}

TEST_F(CspInstallFixture, VersionIsOneEncodedPathSegmentAndCancelStopsEarly) {
    Release r = serve("0.2.5 beta?", 3100, main_zip(3100));
    {
        std::lock_guard lock(mu);
        archives["/csp-service/patch/get/0.2.5 beta?"] = main_zip(3100);
    }
    ASSERT_TRUE(install(r)) << fmt_csp_error(install(r).error());
    EXPECT_EQ(hit("/csp-service/patch/get/0.2.5 beta?"), 1);
    fs::remove_all(ext);
    cancel = true;
    auto got = install(r);
    ASSERT_FALSE(got);
    EXPECT_EQ(fmt_csp_error(got.error()), "Cancelled.");
    EXPECT_FALSE(fs::exists(ext));
}

// The release list names the version and the chunk; whatever they hold, each download is one file
// of the download folder, under a name every system takes.
TEST_F(CspInstallFixture, VersionAndChunkWithSeparatorsStillNameOneFileOfTheDownloadFolder) {
    Release r = serve("v1/beta:2", 3100, main_zip(3100), "fx\\..\\*3", data_zip("3"));
    auto got = install(r);
    ASSERT_TRUE(got) << fmt_csp_error(got.error());
    EXPECT_EQ(hit("/csp-service/patch/get/v1/beta:2"), 1);
    EXPECT_EQ(read_file(ext / "data" / "d.bin"), "data-3");
    EXPECT_EQ(vyre::testing::names_in(downloads), std::vector<std::string>{}); // used, then removed
    EXPECT_EQ(vyre::testing::names_in(base / "local"), std::vector<std::string>{"csp"});
}

TEST(CspArchiveInstall, PrefixesAndProgressEvery64Entries) {
    EXPECT_EQ(strip_csp_package_prefix("MODS\\Shaders Lights Patch\\extension\\lua\\x.lua", kMainPackage), "extension/lua/x.lua");
    EXPECT_EQ(strip_csp_package_prefix("extension/lua/x.lua", kMainPackage), "extension/lua/x.lua");
    EXPECT_EQ(strip_csp_package_prefix("MODS/Other/extension/x", kMainPackage), std::nullopt);
    EXPECT_EQ(strip_csp_package_prefix("extension/x", kDataPackage), std::nullopt);
    EXPECT_EQ(strip_csp_package_prefix("MODS/Shaders Lights Patch - Data/extension/x", kDataPackage), "extension/x");

    auto dir = vyre::testing::make_temp_dir("csparc");
    std::vector<ZipItem> a, b;
    for (int i = 0; i < 100; ++i) a.push_back(file("extension/a/" + std::to_string(i), std::to_string(i)));
    for (int i = 0; i < 30; ++i) b.push_back(file("MODS/Shaders Lights Patch - Data/extension/b/" + std::to_string(i), "b"));
    // A name that is not UTF-8 reads as code page 437.
    b.push_back(ZipItem{"extension/caf\x82.txt", "x", 0, "", 0});
    b.pop_back();
    write_file(dir / "a.zip", make_zip(a));
    write_file(dir / "b.zip", make_zip(b));
    auto za = open_csp_zip(dir / "a.zip");
    auto zb = open_csp_zip(dir / "b.zip");
    ASSERT_TRUE(za && zb);
    std::vector<std::uint64_t> reported;
    InstallProgress progress{0, 130, [&](const CspProgress& p) {
                                 EXPECT_EQ(p.stage, "install");
                                 EXPECT_EQ(p.total, 130u);
                                 reported.push_back(p.done);
                             }};
    InstalledLogSection none;
    std::string text;
    ASSERT_TRUE(install_csp_archive(dir / "extension", *za, kMainPackage, none, text, progress));
    ASSERT_TRUE(install_csp_archive(dir / "extension", *zb, kDataPackage, none, text, progress));
    EXPECT_EQ(reported, (std::vector<std::uint64_t>{64, 128}));
    EXPECT_EQ(read_file(dir / "extension" / "b" / "29"), "b");
}

TEST(CspArchiveInstall, BogusDeclaredSizesAndBadDataAreDamaged) {
    auto dir = vyre::testing::make_temp_dir("csparc");
    std::string z = make_zip({file("extension/big.bin", std::string(1000, 'x')), ZipItem{"extension/bad.bin", "abc", 0, "", 0x0800, true}});
    write_file(dir / "a.zip", z);
    auto zip = open_csp_zip(dir / "a.zip");
    ASSERT_TRUE(zip);
    // Declared 4 GiB: read in bounded pieces, the size mismatch found at the end.
    auto& entry = const_cast<ac::install::ZipEntryRecord&>(zip->directory().entries[0]);
    entry.uncompressed_size = 4ull << 30;
    InstallProgress progress;
    InstalledLogSection none;
    std::string text;
    auto got = install_csp_archive(dir / "extension", *zip, kMainPackage, none, text, progress);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, CspErrorKind::Damaged);
    EXPECT_EQ(zip->read_entry(1, [](std::string_view) { return true; }).error().kind, CspErrorKind::Damaged);
}

TEST(CspArchiveInstall, WritesRetryThenFailWithThePath) {
    auto dir = vyre::testing::make_temp_dir("csparc");
    write_file(dir / "a.zip", make_zip({file("extension/x.txt", "x")}));
    auto zip = open_csp_zip(dir / "a.zip");
    ASSERT_TRUE(zip);
    ac::install::csp::testing::fail_file_writes_with(vyre::testing::os_errors::access_denied);
    InstallProgress progress;
    InstalledLogSection none;
    std::string text;
    auto got = install_csp_archive(dir / "extension", *zip, kMainPackage, none, text, progress);
    ac::install::csp::testing::fail_file_writes_with(0);
    ASSERT_FALSE(got);
    EXPECT_EQ(fmt_csp_error(got.error()), vyre::testing::path_text(dir / "extension" / "x.txt") + ": " + vyre::testing::os_errors::text(vyre::testing::os_errors::access_denied));
    // A read-only target is made writable and replaced.
    write_file(dir / "extension" / "x.txt", "old");
    fs::permissions(dir / "extension" / "x.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    ASSERT_TRUE(install_csp_archive(dir / "extension", *zip, kMainPackage, none, text, progress));
    EXPECT_EQ(read_file(dir / "extension" / "x.txt"), "x");
}

} // namespace

#include "vyre/testing/unprivileged.hpp"

namespace {

TEST(CspLoaderSwap, ALoaderThatCannotBeMovedIsInUseAndAFolderThatCannotBeWrittenSaysSo) {
    if (vyre::testing::ran_unprivileged_copy()) return;
    auto base = vyre::testing::make_temp_dir("cspdll");
    const fs::path game = base / "game";
    const std::string z = main_zip(3100);
    auto install = [&] {
        write_file(base / "dl" / "csp-1.zip", z); // a leftover of the right size: nothing to download
        std::atomic<bool> cancel{false};
        return run_csp_install(CspInstallJob{game, base / "dl", Release{"1", 3100, z.size(), std::nullopt, 0, {}, ""},
                                             "http://127.0.0.1:9/"},
                               cancel, {});
    };
    write_file(game / "dwrite.dll", "OLD");
    fs::create_directories(game / "extension");
    // The name the old loader moves to is taken by a folder: it cannot be moved, as when the game
    // holds it.
    write_file(game / "dwrite.dll.vizido-old" / "x", "");
    auto got = install();
    ASSERT_FALSE(got);
    EXPECT_EQ(fmt_csp_error(got.error()), "Could not replace dwrite.dll. Close Assetto Corsa and try again.");
    EXPECT_EQ(read_file(game / "dwrite.dll"), "OLD");
    EXPECT_FALSE(fs::exists(game / "dwrite.dll.vizido-new"));
    EXPECT_FALSE(fs::exists(game / "extension" / "lua"));
    fs::remove_all(game / "dwrite.dll.vizido-old");

#ifdef _WIN32
    GTEST_SKIP() << "a folder that cannot be written: Windows ignores the read-only attribute of a folder";
#endif
    // A game folder the player cannot write: the new loader cannot even be written beside the old.
    fs::permissions(game, fs::perms::owner_read | fs::perms::owner_exec);
    got = install();
    fs::permissions(game, fs::perms::owner_all);
    ASSERT_FALSE(got);
    EXPECT_EQ(fmt_csp_error(got.error()), vyre::testing::path_text(game / "dwrite.dll") + ": " + vyre::testing::os_errors::text(vyre::testing::os_errors::access_denied));
    EXPECT_EQ(read_file(game / "dwrite.dll"), "OLD");
    EXPECT_FALSE(fs::exists(game / "extension" / "lua"));
}

} // namespace

#include "vyre/testing/child.hpp"

namespace {

std::string lua_zip(int build, int files, const std::string& content) {
    std::vector<ZipItem> items = {file("dwrite.dll", "LOADER" + std::to_string(build)), folder("extension/"),
                                  folder("extension/config/"), file("extension/config/data_manifest.ini", manifest(build))};
    for (int i = 0; i < files; ++i) items.push_back(file("extension/lua/f" + std::to_string(i) + ".lua", content));
    return make_zip(items);
}

// The program killed in the middle of an update: the check sees the build it started from and an
// unfinished install, offers it again (even the same build), and the second run repairs the
// folder without taking the files the first run wrote for the player's own.
TEST_F(CspInstallFixture, AnUpdateKilledMidwayIsOfferedAgainAndRepaired) {
    const std::string z2 = lua_zip(3200, 20, "new");
    const Release r2{"2", 3200, z2.size(), std::nullopt, 0, {}, ""};
    if (auto arg = vyre::testing::child_argument()) {
        game = *arg / "game";
        ext = game / "extension";
        vyre::testing::set_env("XDG_DATA_HOME", vyre::platform::path_utf8(*arg / "xdg"));
        ac::install::csp::testing::after_each_csp_entry([](std::uint64_t n) {
            if (n == 12) vyre::testing::die_now();
        });
        std::atomic<bool> no{false};
        (void)run_csp_install(CspInstallJob{game, *arg / "local" / "csp", r2, "http://127.0.0.1:9/"}, no, {});
        return; // not reached
    }
    ASSERT_TRUE(install(serve("1", 3100, lua_zip(3100, 20, "old"))));
    age_install(1000);
    write_file(downloads / "csp-2.zip", z2); // downloaded already: the child needs no server
    auto end = vyre::testing::run_test_child(base);
    ASSERT_TRUE(end.killed) << end.output;

    EXPECT_TRUE(fs::exists(installing_marker_path(game)));
    EXPECT_NE(read_file(ext / "config" / "data_manifest.ini").find("SHADERS_PATCH_BUILD=3100"), std::string::npos);
    auto installed = installed_csp_version(game);
    ASSERT_TRUE(installed);
    EXPECT_EQ(installed->build, 3100u);
    EXPECT_TRUE(installed->unfinished);
    EXPECT_TRUE(make_csp_check(installed, {r2}).update_available);
    EXPECT_TRUE(make_csp_check(installed, {Release{"1", 3100, 1, std::nullopt, 0, {}, ""}}).update_available);
    int written = 0;
    for (int i = 0; i < 20; ++i) written += read_file(ext / "lua" / ("f" + std::to_string(i) + ".lua")) == "new";
    EXPECT_GT(written, 0);
    EXPECT_LT(written, 20);

    ASSERT_TRUE(install(serve("2", 3200, z2))) << fmt_csp_error(install(serve("2", 3200, z2)).error());
    EXPECT_FALSE(fs::exists(installing_marker_path(game)));
    if (testarc::kOwnTrash) {
        EXPECT_EQ(trashed(), std::vector<std::string>{}); // the first run's files were known as the archive's
    }
    for (int i = 0; i < 20; ++i) EXPECT_EQ(read_file(ext / "lua" / ("f" + std::to_string(i) + ".lua")), "new");
    installed = installed_csp_version(game);
    EXPECT_EQ(installed->build, 3200u);
    EXPECT_FALSE(installed->unfinished);
    EXPECT_FALSE(make_csp_check(installed, {r2}).update_available);
}

// A failure half-way (a file where the archive has a folder) reads the same way: the build it
// started from, unfinished, offered again.
TEST_F(CspInstallFixture, AnUpdateThatFailsHalfWayIsOfferedAgain) {
    ASSERT_TRUE(install(serve("1", 3100, lua_zip(3100, 3, "old"))));
    write_file(ext / "shaders", "the player's file where the new release has a folder");
    const std::string z2 = make_zip({file("dwrite.dll", "LOADER3200"), file("extension/config/data_manifest.ini", manifest(3200)),
                                     file("extension/lua/f0.lua", "new"), file("extension/shaders/a.fx", "fx")});
    auto got = install(serve("2", 3200, z2));
    ASSERT_FALSE(got);
    EXPECT_EQ(fmt_csp_error(got.error()), vyre::testing::path_text(ext / "shaders") + ": " + vyre::testing::os_errors::text(vyre::testing::os_errors::not_a_folder));
    auto installed = installed_csp_version(game);
    EXPECT_EQ(installed->build, 3100u);
    EXPECT_TRUE(installed->unfinished);
    EXPECT_TRUE(make_csp_check(installed, {Release{"2", 3200, 1, std::nullopt, 0, {}, ""}}).update_available);
    EXPECT_EQ(read_file(ext / "shaders"), "the player's file where the new release has a folder");
}

// Where the Trash cannot be used (a data folder the player cannot write, on the game's disk), a
// file the player changed stays as it is: the release's version is not written over it, the one
// the new release no longer has is not deleted, and the end of the install names them.
TEST_F(CspInstallFixture, ChangedFilesTheTrashCannotTakeAreKeptAndNamed) {
    if (!testarc::kOwnTrash) GTEST_SKIP() << testarc::kNoOwnTrash;
    if (vyre::testing::ran_unprivileged_copy()) return;
    const std::string z1 = make_zip({file("dwrite.dll", "L1"), file("extension/config/data_manifest.ini", manifest(3100)),
                                     file("extension/lua/x.lua", "x1"), file("extension/lua/gone.lua", "g1"),
                                     file("extension/lua/y.lua", "y1")});
    ASSERT_TRUE(install(serve("1", 3100, z1)));
    age_install(1000);
    write_file(ext / "lua" / "x.lua", "the player's x");
    write_file(ext / "lua" / "gone.lua", "the player's gone");
    const std::string old_x_line = log().substr(log().find("file: lua\\x.lua:"));
    fs::create_directories(base / "xdg");
    fs::permissions(base / "xdg", fs::perms::owner_read | fs::perms::owner_exec);

    const std::string z2 = make_zip({file("dwrite.dll", "L2"), file("extension/config/data_manifest.ini", manifest(3200)),
                                     file("extension/lua/x.lua", "x2"), file("extension/lua/y.lua", "y2")});
    auto got = install(serve("2", 3200, z2));
    fs::permissions(base / "xdg", fs::perms::owner_all);
    ASSERT_TRUE(got) << fmt_csp_error(got.error());
    EXPECT_EQ(read_file(ext / "lua" / "x.lua"), "the player's x");
    EXPECT_EQ(read_file(ext / "lua" / "gone.lua"), "the player's gone");
    EXPECT_EQ(read_file(ext / "lua" / "y.lua"), "y2");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), (CspProgress{"done", 1, 1, {"lua\\x.lua", "lua\\gone.lua"}}));
    // Logged as before, with its old hash and time, so the next install tries the Trash again.
    const std::string x_line = log().substr(log().find("file: lua\\x.lua:"));
    EXPECT_EQ(x_line.substr(0, x_line.find(':', 16)), old_x_line.substr(0, old_x_line.find(':', 16)));
    EXPECT_EQ(log().find("gone.lua"), std::string::npos);
}

} // namespace
