#include <gtest/gtest.h>

#include <filesystem>

#include "app/host/asset_scope.hpp"
#include "vyre/testing/temp_home.hpp"

namespace app::host {
namespace {
namespace fs = std::filesystem;
using vyre::testing::make_temp_dir;
using vyre::testing::write_text;

TEST(AssetScope, ServesOnlyImagesBelowAllowedFolders) {
    if (!vyre::testing::kMakesLinks) GTEST_SKIP() << vyre::testing::kNoLinks;
    const fs::path base = make_temp_dir("games");
    const fs::path ac = base / "ac";
    write_text(ac / "content/cars/a/preview.jpg", "jpg");
    write_text(ac / "content/cars/a/ui.json", "{}");
    write_text(base / "ac-x/preview.png", "png");
    write_text(base / "secret.png", "png");
    fs::create_directories(ac / "content/folder.png");
    fs::create_symlink(base / "secret.png", ac / "link.png");
    write_text(base / "other/inside.png", "png");
    fs::create_directory_symlink(base / "other", ac / "dirlink");
    write_text(ac / "UPPER.PNG", "png");

    AssetScope scope;
    EXPECT_FALSE(scope.check(ac / "content/cars/a/preview.jpg")) << "the scope starts empty";
    scope.allow_dir(ac);

    struct Case { fs::path path; bool served; };
    const Case cases[] = {
        {ac / "content/cars/a/preview.jpg", true},
        {ac / "content/cars/../cars/a/preview.jpg", true},
        {ac / "UPPER.PNG", true},
        {ac / "../secret.png", false},            // ".." out of the folder
        {ac / "link.png", false},                 // a link pointing outside
        {ac / "dirlink/inside.png", false},       // a folder link pointing outside
        {base / "ac-x/preview.png", false},       // a sibling whose name starts with the folder's
        {ac / "content/folder.png", false},       // a folder, whatever its name
        {ac / "content/cars/a/ui.json", false},   // not an image
        {ac / "content/cars/a/missing.png", false},
        {"content/cars/a/preview.jpg", false},    // relative
    };
    for (const auto& c : cases) {
        auto r = scope.check(c.path);
        EXPECT_EQ(r.has_value(), c.served) << c.path << (r ? "" : ": " + r.error());
    }
    EXPECT_EQ(scope.check(ac / "content/cars/a/preview.jpg")->content_type, "image/jpeg");

    // A link inside the folder to a file inside it is fine; allowing a folder by a link's name
    // allows its real place.
    fs::create_symlink(ac / "UPPER.PNG", ac / "content/inner.png");
    EXPECT_TRUE(scope.check(ac / "content/inner.png"));
    fs::create_directory_symlink(base / "other", base / "other-link");
    scope.allow_dir(base / "other-link");
    EXPECT_TRUE(scope.check(ac / "dirlink/inside.png"));
}

} // namespace
} // namespace app::host
