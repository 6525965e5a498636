/*
 * Runs the start-up step against a temporary home and checks what it leaves behind: the settings
 * file, the gate file, the shared state and the calls made on the window. Each test lays out its
 * folders and files before it calls setup_app, since that call is what reads them. The harness
 * supplies the context and records the window calls in order.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "app/settings.hpp"
#include "app/setup.hpp"
#include "app/testing/harness.hpp"
#include "vyre/platform/process.hpp"
#include "vyre/testing/temp_home.hpp"

namespace app {
namespace {
namespace fs = std::filesystem;
using vyre::testing::current_home;
using vyre::testing::make_temp_dir;
using vyre::testing::read_text;
using vyre::testing::write_text;

// Spelled out by hand, so the expected place does not depend on the code under test.
fs::path app_dir() { return current_home().appdata() / "com.vyre.ridiradaduvode"; }

void make_steam_with_game(const fs::path& steam) {
    vyre::testing::fake_steam_registry(steam);
    const fs::path game = steam / "steamapps/common/assettocorsa";
    fs::create_directories(game / "apps");
    fs::create_directories(game / "content/cars");
    write_text(game / "acs.exe", "MZ");
}

// The gate expected after each start: switched off and under this process's pid, whatever the file
// held before.
std::string gate_text() {
    return "{\"enabled\":false,\"gui_pid\":" + std::to_string(vyre::platform::current_pid()) + "}";
}

TEST(SetupApp, FirstStartDetectsAndSavesTheGameFolder) {
    const fs::path steam = make_temp_dir("Steam");
    make_steam_with_game(steam);
    // Paths compare by their text, so a temporary folder reached through a link would not equal
    // its resolved form.
    const fs::path game = fs::canonical(steam / "steamapps/common/assettocorsa");
    fs::create_directories(game / "content/.vizido-staging/x");
    fs::create_directories(game / "content/.marrowglintex-staging");

    testing::Harness h;
    setup_app(h.ctx);

    Settings saved = load_settings();
    EXPECT_EQ(saved.ac_root, game);
    // Comparing the whole struct shows that detection changed nothing but the folder.
    EXPECT_EQ(saved, (Settings{.ac_root = game}));
    EXPECT_EQ(h.state.settings.get().ac_root, game);
    EXPECT_FALSE(fs::exists(game / "content/.vizido-staging"));
    EXPECT_FALSE(fs::exists(game / "content/.marrowglintex-staging"));
    EXPECT_EQ(read_text(app_dir() / "mcp.json"), gate_text());
    // The order matters as well: the game folder is allowed before the window is made.
    EXPECT_EQ(h.window.calls(), (std::vector<std::string>{"allow_asset_dir " + vyre::testing::path_text(game), "recreate_main_window"}));
}

TEST(SetupApp, InvalidStoredFolderWithoutSteamIsKeptAsConfigured) {
    const fs::path folder = make_temp_dir("ac"); // no acs.exe: fails validation
    fs::create_directories(folder / "content/.vizido-staging");
    // dump() quotes and escapes the path, so backslashes in a Windows path still give valid JSON.
    const std::string stored =
        "{\n  \"ac_root\": " + nlohmann::json(vyre::testing::path_text(folder)).dump() + ",\n  \"fullscreen\": false\n}";
    write_text(app_dir() / "settings.json", stored);
    // A gate left open under another pid: the start has to replace both values.
    write_text(app_dir() / "mcp.json", "{\"enabled\":true,\"gui_pid\":1}");

    testing::Harness h;
    setup_app(h.ctx);

    EXPECT_EQ(read_text(app_dir() / "settings.json"), stored) << "not rewritten";
    EXPECT_FALSE(fs::exists(folder / "content/.vizido-staging")) << "staging folders are still looked for";
    EXPECT_EQ(h.state.settings.get().ac_root, folder);
    EXPECT_FALSE(h.state.settings.get().fullscreen);
    EXPECT_EQ(read_text(app_dir() / "mcp.json"), gate_text());
    ASSERT_FALSE(h.window.calls().empty());
    EXPECT_EQ(h.window.calls().back(), "recreate_main_window");
}

TEST(SetupApp, NoFolderAnywhereOpensTheWindowAllTheSame) {
    write_text(app_dir() / "settings.json", "not json");
    testing::Harness h;
    setup_app(h.ctx);
    EXPECT_EQ(h.state.settings.get(), Settings{});
    EXPECT_EQ(read_text(app_dir() / "settings.json"), "not json") << "nothing detected, nothing saved";
    EXPECT_EQ(h.window.calls(), std::vector<std::string>{"recreate_main_window"});
    on_app_exit();
    EXPECT_EQ(read_text(app_dir() / "mcp.json"), gate_text());
}

} // namespace
} // namespace app
