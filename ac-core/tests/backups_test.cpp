#include "ac/core/backups.hpp"
#include "ac/core/ini.hpp"
#include "vyre/platform/fs.hpp"
#include "vyre/testing/temp_home.hpp"
#include "vyre/testing/unprivileged.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

namespace fs = std::filesystem;
using namespace ac::core;
using vyre::testing::make_temp_dir;
using vyre::testing::read_text;
using vyre::testing::write_text;

namespace {
EditPaths make_paths() {
    const fs::path base = make_temp_dir("edit");
    return {base / "game", base / "docs", base / "app" / "backups"};
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}
} // namespace

TEST(Backups, OnceOnlyThenRestore) {
    const EditPaths p = make_paths();
    const fs::path video = p.docs / "cfg" / "video.ini";
    write_text(video, "[VIDEO]\r\nWIDTH=1920\r\n");
    ASSERT_TRUE(backup_file_once(p.backups, video, "doc_video.ini"));
    write_text(video, "[VIDEO]\r\nWIDTH=800\r\n");
    ASSERT_TRUE(backup_file_once(p.backups, video, "doc_video.ini"));
    EXPECT_EQ(read_text(p.backups / "doc_video.ini"), "[VIDEO]\r\nWIDTH=1920\r\n");

    // A file that did not exist gets the marker; a later call (file now made) does nothing.
    const fs::path controls = p.docs / "cfg" / "controls.ini";
    ASSERT_TRUE(backup_file_once(p.backups, controls, "doc_controls.ini"));
    write_text(controls, "[X]\r\nY=1\r\n");
    ASSERT_TRUE(backup_file_once(p.backups, controls, "doc_controls.ini"));
    EXPECT_EQ(names_in(p.backups), (std::vector<std::string>{"doc_controls.ini.absent", "doc_video.ini"}));
    EXPECT_EQ(read_text(p.backups / "doc_controls.ini.absent"), "");

    // Unrelated names stay and are not counted.
    write_text(p.backups / "notes.txt", "mine");
    write_text(p.backups / "other_video.ini", "mine");
    write_text(p.backups / "other_x.ini.absent", "");

    auto n = restore_backups(p);
    ASSERT_TRUE(n) << n.error().text();
    EXPECT_EQ(*n, 2u);
    EXPECT_EQ(read_text(video), "[VIDEO]\r\nWIDTH=1920\r\n");
    EXPECT_FALSE(fs::exists(controls));
    EXPECT_EQ(names_in(p.backups),
              (std::vector<std::string>{"notes.txt", "other_video.ini", "other_x.ini.absent"}));

    // Backed up afresh after a restore.
    write_text(video, "changed");
    ASSERT_TRUE(backup_file_once(p.backups, video, "doc_video.ini"));
    EXPECT_EQ(read_text(p.backups / "doc_video.ini"), "changed");
}

// A game file larger than any INI is refused before it is copied (sparse: nothing is read), so the
// backups never hold it and a restore never copies one back.
TEST(Backups, OversizedFilesAreNeitherBackedUpNorRestored) {
    const EditPaths p = make_paths();
    const fs::path video = p.docs / "cfg" / "video.ini";
    write_text(video, "");
    fs::resize_file(video, std::uintmax_t{1} << 30);
    auto r = backup_file_once(p.backups, video, "doc_video.ini");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().path, video);
    EXPECT_NE(r.error().text().find("the file is larger than 8 MiB"), std::string::npos) << r.error().text();
    EXPECT_TRUE(names_in(p.backups).empty());

    // An oversized backup left by an older version stays where it is, with the game file's name.
    write_text(p.backups / "doc_video.ini", "");
    fs::resize_file(p.backups / "doc_video.ini", max_ini_bytes + 1);
    write_text(video, "[VIDEO]\r\n");
    auto back = restore_backups(p);
    ASSERT_FALSE(back);
    EXPECT_EQ(back.error().path, video);
    EXPECT_EQ(read_text(video), "[VIDEO]\r\n");
    EXPECT_TRUE(fs::exists(p.backups / "doc_video.ini"));
}

TEST(Backups, RestoresEachKindToItsFolder) {
    const EditPaths p = make_paths();
    write_text(p.backups / "doc_video.ini", "v");
    write_text(p.backups / "sys_assetto_corsa.ini", "s");
    write_text(p.backups / "csp_gui.ini", "c");
    write_text(p.root / "system" / "cfg" / "assetto_corsa.ini", "old");
    auto n = restore_backups(p);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 3u);
    EXPECT_EQ(read_text(p.docs / "cfg" / "video.ini"), "v");
    EXPECT_EQ(read_text(p.root / "system" / "cfg" / "assetto_corsa.ini"), "s");
    EXPECT_EQ(read_text(p.docs / "cfg" / "extension" / "gui.ini"), "c");
    EXPECT_TRUE(names_in(p.backups).empty());

    EditPaths none = p;
    none.backups = p.backups / "missing";
    EXPECT_EQ(restore_backups(none), 0u);
}

TEST(Backups, FailuresNameTheFileAndKeepTheBackup) {
    // A copy that cannot be written back: a folder stands where the game file goes.
    {
        const EditPaths p = make_paths();
        write_text(p.backups / "doc_video.ini", "v");
        fs::create_directories(p.docs / "cfg" / "video.ini" / "inside");
        auto r = restore_backups(p);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, CoreErrorKind::Io);
        EXPECT_EQ(r.error().path, p.docs / "cfg" / "video.ini");
        EXPECT_TRUE(r.error().text().starts_with("I/O error at " + (p.docs / "cfg" / "video.ini").string()));
        EXPECT_EQ(read_text(p.backups / "doc_video.ini"), "v");
    }
    // A game file marked absent that cannot be deleted.
    {
        const EditPaths p = make_paths();
        write_text(p.backups / "doc_race.ini.absent", "");
        fs::create_directories(p.docs / "cfg" / "race.ini" / "inside");
        auto r = restore_backups(p);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().path, p.docs / "cfg" / "race.ini");
        EXPECT_TRUE(fs::exists(p.backups / "doc_race.ini.absent"));
        EXPECT_TRUE(fs::exists(p.docs / "cfg" / "race.ini" / "inside"));
    }
    // A marker whose game file is already gone is handled.
    {
        const EditPaths p = make_paths();
        write_text(p.backups / "doc_gone.ini.absent", "");
        EXPECT_EQ(restore_backups(p), 1u);
    }
    // The backups folder cannot be made: a file stands in its place.
    {
        const EditPaths p = make_paths();
        write_text(p.backups, "a file");
        write_text(p.docs / "cfg" / "video.ini", "v");
        auto r = backup_file_once(p.backups, p.docs / "cfg" / "video.ini", "doc_video.ini");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().path, p.backups);
    }
    // The copy or the marker cannot be written: Io names the copy, nothing is left behind.
    for (bool exists : {true, false}) {
        const EditPaths p = make_paths();
        if (exists)
            write_text(p.docs / "cfg" / "video.ini", "v");
        vyre::platform::testing::fail_atomic_rename_with(EIO);
        auto r = backup_file_once(p.backups, p.docs / "cfg" / "video.ini", "doc_video.ini");
        vyre::platform::testing::fail_atomic_rename_with(0);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().path, p.backups / "doc_video.ini");
        EXPECT_TRUE(names_in(p.backups).empty());
    }
    // Any kind of entry under the backup name counts as the backup.
    {
        const EditPaths p = make_paths();
        fs::create_directories(p.backups / "doc_video.ini");
        write_text(p.docs / "cfg" / "video.ini", "v");
        EXPECT_TRUE(backup_file_once(p.backups, p.docs / "cfg" / "video.ini", "doc_video.ini"));
    }
}

// Only a file that is truly missing gets the "absent" marker: a marker for a file that was there
// but could not be read would have restore delete the player's file.
TEST(Backups, FileThatCannotBeExaminedIsRefusedWithoutMarker) {
    if (vyre::testing::ran_unprivileged_copy()) return;
    struct Case {
        const char* name;
        void (*make)(const fs::path& file);
    };
    const Case cases[] = {
        {"unreadable", [](const fs::path& f) {
             write_text(f, "[VIDEO]\r\nWIDTH=1920\r\n");
             fs::permissions(f, fs::perms::none);
         }},
        {"folder not searchable", [](const fs::path& f) {
             write_text(f, "[VIDEO]\r\n");
             fs::permissions(f.parent_path(), fs::perms::owner_read | fs::perms::owner_write);
         }},
        {"named pipe", [](const fs::path& f) {
             fs::create_directories(f.parent_path());
             ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0);
         }},
        {"folder", [](const fs::path& f) { fs::create_directories(f / "inside"); }},
        {"dangling link", [](const fs::path& f) {
             fs::create_directories(f.parent_path());
             fs::create_symlink(f.parent_path() / "elsewhere" / "video.ini", f);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const EditPaths p = make_paths();
        const fs::path video = p.docs / "cfg" / "video.ini";
        c.make(video);
        auto r = backup_file_once(p.backups, video, "doc_video.ini");
        // A second try refuses again rather than finding a backup that would delete the file.
        EXPECT_FALSE(backup_file_once(p.backups, video, "doc_video.ini"));
        EXPECT_EQ(restore_backups(p), 0u);
        fs::permissions(video.parent_path(), fs::perms::owner_all);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, CoreErrorKind::Io);
        EXPECT_EQ(r.error().path, video);
        EXPECT_TRUE(names_in(p.backups).empty());
        std::error_code ec;
        EXPECT_NE(fs::symlink_status(video, ec).type(), fs::file_type::not_found);
    }
    // A link to an existing file is backed up from where it points.
    const EditPaths p = make_paths();
    const fs::path video = p.docs / "cfg" / "video.ini";
    write_text(p.docs / "real.ini", "[VIDEO]\r\n");
    fs::create_directories(video.parent_path());
    fs::create_symlink(p.docs / "real.ini", video);
    ASSERT_TRUE(backup_file_once(p.backups, video, "doc_video.ini"));
    EXPECT_EQ(read_text(p.backups / "doc_video.ini"), "[VIDEO]\r\n");
}

TEST(Backups, TargetPathOfNames) {
    const EditPaths p{"/g", "/d", "/b"};
    struct Case {
        const char* name;
        std::optional<fs::path> want;
    } cases[] = {
        {"doc_video.ini", fs::path("/d/cfg/video.ini")},
        {"doc_.ini", fs::path("/d/cfg/.ini")},
        {"sys_assetto_corsa.ini", fs::path("/g/system/cfg/assetto_corsa.ini")},
        {"csp_gui.ini", fs::path("/d/cfg/extension/gui.ini")},
        {"doc.ini", std::nullopt},
        {"DOC_video.ini", std::nullopt},
        {"doc_video.INI", std::nullopt},
        {"doc_video.txt", std::nullopt},
        {"oth_video.ini", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(backup_target_path(p, c.name), c.want) << c.name;
    EXPECT_EQ(csp_user_ini_path("/d/cfg", "weather_fx"), fs::path("/d/cfg/extension/weather_fx.ini"));
}
