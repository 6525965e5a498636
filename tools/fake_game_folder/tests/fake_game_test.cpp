/*
 * Generates fake games in temporary folders and checks them from two sides. One test turns whole
 * folders into maps from path to content and compares them, to show that output depends on the
 * seed and repeats for equal options. The other runs the content scanner over a game and checks
 * the counts, the reported problems and that repeated scans serialize identically.
 */
#include "vyre/tools/fake_game.hpp"

#include <gtest/gtest.h>

#include <map>

#include "ac/core/content_scan.hpp"
#include "vyre/testing/temp_home.hpp"

namespace fs = std::filesystem;
using vyre::testing::make_temp_dir;
using vyre::testing::read_text;
using vyre::tools::FakeGameOptions;
using vyre::tools::make_fake_game;

namespace {

// Directories get a marker value, so an empty one still counts in a comparison. The map sorts by
// relative path, which removes the root's name and the unspecified iteration order from the
// result.
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string rel = fs::relative(e.path(), root).string();
        files[rel] = e.is_directory() ? "<dir>" : read_text(e.path());
    }
    return files;
}

TEST(FakeGame, SameSeedSameBytes) {
    FakeGameOptions o;
    o.cars = 30;
    o.tracks = 10;
    o.csp = true;
    const fs::path a = make_temp_dir("a"), b = make_temp_dir("b"), c = make_temp_dir("c");
    ASSERT_TRUE(make_fake_game(a, o));
    ASSERT_TRUE(make_fake_game(b, o));
    // Only the seed changes here, so a difference between a and c must come from it.
    o.seed = 2;
    ASSERT_TRUE(make_fake_game(c, o));
    EXPECT_EQ(tree(a), tree(b));
    EXPECT_NE(tree(a), tree(c));
    EXPECT_TRUE(fs::is_regular_file(a / "dwrite.dll"));
    EXPECT_FALSE(fs::exists(a / "content/benchmark"));
    o.benchmark = true;
    const fs::path d = make_temp_dir("d");
    ASSERT_TRUE(make_fake_game(d, o));
    EXPECT_TRUE(fs::is_regular_file(d / "content/benchmark/benchmark.acr"));
    // Never writes into a folder that holds something.
    EXPECT_FALSE(make_fake_game(a, o));
}

TEST(FakeGame, ScansWithProblemsAndRepeatsExactly) {
    FakeGameOptions o;
    o.cars = 50;
    o.skins_per_car = 3;
    o.tracks = 40;
    o.layouts_per_track = 3;
    const fs::path root = make_temp_dir("game");
    ASSERT_TRUE(make_fake_game(root, o));

    const ac::core::ContentIndex index = ac::core::scan_content(root);
    // Two cars are not JSON at all; the DLC-only and empty folders leave no trace.
    EXPECT_EQ(index.cars.size(), 48u);
    EXPECT_GE(index.tracks.size(), 38u);
    EXPECT_FALSE(index.problems.empty());
    for (const auto& car : index.cars) EXPECT_FALSE(car.name.empty());

    const std::string first = ac::core::content_index_json(index);
    // Scans again each round instead of reusing index, so unstable ordering in the scan would show
    // up too; i names the failing round.
    for (int i = 0; i < 20; ++i) ASSERT_EQ(ac::core::content_index_json(ac::core::scan_content(root)), first) << i;
}

} // namespace
