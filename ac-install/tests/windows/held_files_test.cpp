// What Windows does and Linux does not: a file the running game holds open cannot be renamed or
// deleted. An install that meets one gives the old copy back whole and says so; once the file is
// let go, the same install goes through.
#include <gtest/gtest.h>

#include "ac/install/install.hpp"
#include "ac/install/scan.hpp"
#include "archive_builders.hpp"
#include "vyre/testing/held_file.hpp"
#include "vyre/testing/temp_home.hpp"

namespace fs = std::filesystem;
using namespace ac::install;
using testarc::read_file;
using testarc::write_file;

namespace {

// Names an unfinished install leaves behind.
std::vector<std::string> leftovers(const fs::path& dir) {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string name = vyre::platform::path_utf8(e.path().filename());
        if (name.starts_with(".vizido-") || name.starts_with(".vyre-")) found.push_back(name);
    }
    return found;
}

// A merge renames each file over the old one. (A clean install moves the whole folder to the
// Recycle Bin, which Windows refuses while a file in it is held; Wine, whose folders are Linux's,
// lets the folder go, so that case is not tried here.)
TEST(HeldFiles, AMergeOverAFileTheGameHoldsGivesTheOldCopyBackThenSucceedsOnceLetGo) {
    const fs::path base = vyre::testing::make_temp_dir("held");
    const fs::path game = base / "game";
    const fs::path car = game / "content" / "cars" / "car";
    write_file(game / "acs.exe", "MZ");
    write_file(car / "ui" / "ui_car.json", R"({"name":"Old"})");
    write_file(car / "data" / "a.ini", "old-a");
    write_file(car / "data" / "engine.ini", "old-engine");
    write_file(car / "mine.txt", "the player's own file");
    write_file(base / "drop" / "car" / "ui" / "ui_car.json", R"({"name":"New"})");
    write_file(base / "drop" / "car" / "data" / "a.ini", "new-a");
    write_file(base / "drop" / "car" / "data" / "engine.ini", "new-engine");

    auto install = [&] {
        auto scan = scan_mod_sources(game, "7", {base / "drop" / "car"}, {});
        std::vector<ModChoice> choices;
        for (const auto& it : scan.items) choices.push_back({it.index, ModAction::Install});
        return install_mod_items(game, scan.items, scan.staging_folder, choices, {});
    };
    vyre::testing::HeldFile held(car / "data" / "engine.ini");
    ASSERT_TRUE(held.held());
    auto r = install();
    ASSERT_EQ(r.size(), 1u);
    ASSERT_TRUE(r[0].message) << "installed over a held file";
    EXPECT_NE(r[0].message->find("engine.ini"), std::string::npos) << *r[0].message; // the file is named
    EXPECT_EQ(read_file(car / "ui" / "ui_car.json"), R"({"name":"Old"})");
    EXPECT_EQ(read_file(car / "data" / "a.ini"), "old-a");
    EXPECT_EQ(read_file(car / "data" / "engine.ini"), "old-engine");
    EXPECT_EQ(read_file(car / "mine.txt"), "the player's own file");
    EXPECT_EQ(leftovers(game / "content"), std::vector<std::string>{});

    held.release();
    r = install();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_FALSE(r[0].message) << *r[0].message;
    EXPECT_EQ(read_file(car / "data" / "engine.ini"), "new-engine");
    EXPECT_EQ(read_file(car / "mine.txt"), "the player's own file");
    EXPECT_EQ(leftovers(game / "content"), std::vector<std::string>{});
}

} // namespace
