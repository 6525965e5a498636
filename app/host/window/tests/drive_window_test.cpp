// A whole drive in the real window: the player gets past the first-start tour with the keyboard and
// presses Enter; the window closes while the game runs (twice, as it asks for a restart), comes back
// with the outcome, and a second Enter after closing the outcome starts another drive.
#include <filesystem>
#include <string>

#include <sys/stat.h>


#include "app/testing/child_process.hpp"
#include "vyre/platform/paths.hpp"
#include "vyre/testing/paths.hpp"
#include "vyre/tools/fake_game.hpp"
#include "vyre_test_paths_extra.hpp"
#include "x_server.hpp"

namespace app::host {
namespace {
using app::testing::Child;

class DriveWindow : public WindowFixture {
protected:
    // A game folder whose executable is the fake game, the runtime files the system check looks
    // for, and a logged-in Steam that is running.
    void SetUp() override {
        WindowFixture::SetUp();
        const fs::path root = current_home().root();
        game_ = root / "game";
        vyre::tools::FakeGameOptions o;
        o.cars = 3;
        o.skins_per_car = 1;
        o.tracks = 2;
        o.layouts_per_track = 1;
        o.weathers = 2;
        o.odd_cases = false;
        ASSERT_TRUE(vyre::tools::make_fake_game(game_, o));
        fs::copy_file(fs::path(VYRE_SOURCE_ROOT) / "tools/fake_game/acs.sh", game_ / "acs.exe",
                      fs::copy_options::overwrite_existing);
        fs::permissions(game_ / "acs.exe", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
        auto docs = vyre::platform::documents_dir();
        ASSERT_TRUE(docs);
        docs_ = *docs / "Assetto Corsa";
        write_text(game_ / "fake_docs.txt", docs_.string());

        setenv("WINDIR", (root / "windows").c_str(), 1);
        std::string pe(0x100, '\0');
        pe[0] = 'M', pe[1] = 'Z', pe[60] = '\x80';
        pe.replace(0x80, 6, std::string("PE\0\0\x64\x86", 6));
        for (const char* dll : {"msvcr120.dll", "msvcp120.dll", "msvcr100.dll", "d3dx11_43.dll", "d3dcompiler_43.dll",
                                "xinput1_3.dll"})
            write_text(root / "windows/System32" / dll, pe);

        const fs::path steam_dir = current_home().home() / ".steam/steam";
        fs::create_directories(steam_dir / "steamapps");
        write_text(current_home().home() / ".steam/registry.vdf",
                   "\"Registry\"\n{\n\"HKCU\"\n{\n\"Software\"\n{\n\"Valve\"\n{\n\"Steam\"\n{\n\"SteamPath\"\t\t\"" +
                       steam_dir.string() +
                       "\"\n\"ActiveProcess\"\n{\n\"ActiveUser\"\t\t\"12345678\"\n}\n}\n}\n}\n}\n}\n");
        // A process named steam that lives as long as the test.
        fs::create_directories(root / "bin");
        fs::copy_file("/bin/sleep", root / "bin/steam");
        steam_.emplace(fs::path(root / "bin/steam").string(), std::vector<std::string>{"infinity"});

        write_settings();
    }

    void write_settings() {
        std::string path;
        for (char c : game_.string()) {
            if (c == '"' || c == '\\') path.push_back('\\');
            path.push_back(c);
        }
        write_text(app_dir() / "settings.json", "{\"ac_root\": \"" + path + "\", \"fullscreen\": false}");
    }

    // Waits until the text stands in the file at least `n` times.
    bool wait_count(const fs::path& file, const std::string& text, int n, std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            auto got = vyre::platform::read_file(file);
            int count = 0;
            for (size_t at = got ? got->find(text) : std::string::npos; at != std::string::npos;
                 at = got->find(text, at + text.size()))
                ++count;
            if (count >= n) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(100ms);
        }
    }

    std::string runs() {
        auto got = vyre::platform::read_file(game_ / "fake_runs");
        if (!got) return "0";
        std::string s = *got;
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        return s;
    }
    bool wait_runs(const std::string& n, std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (runs() == n) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // Whether the drive numbered `n` has started: the window closed for it, or the program's log
    // shows its start (the fake game ends at once, so the window can be back before a look finds
    // it gone).
    bool drive_started(const fs::path& log_file, int n, std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!x_->find(kTitle, 0ms) || wait_count(log_file, "bridge: start ok", n, 0ms)) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // Closes whatever first-start help is open (Escape) and presses Enter, until the first drive
    // starts: the tour may open a moment after the page is ready and takes Enter for itself.
    bool start_drive_with_enter(const fs::path& log_file, std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            auto w = x_->find(kTitle, 0ms);
            if (!w || wait_count(log_file, "bridge: start ok", 1, 0ms)) return true;
            x_->focus(*w);
            x_->key(XK_Escape);
            std::this_thread::sleep_for(400ms);
            x_->key(XK_Return);
            if (drive_started(log_file, 1, 3s)) return true;
        }
        return false;
    }

    fs::path game_, docs_;
    std::optional<Child> steam_;
};

TEST_F(DriveWindow, EnterDrivesTheWindowComesBackWithTheOutcomeAndTheNextDriveCanStart) {
    if (VYRE_PLACEHOLDER_PAGE) GTEST_SKIP() << "the program embeds the placeholder page: build the front end first";
    const std::string log_file = log("app.log").string();
    Child app(vyre_app_exe, {}, log_file);
    ASSERT_TRUE(x_->find(kTitle, 30s)) << read_text(log_file);
    ASSERT_TRUE(wait_for(log_file, "page-first-paint", 60s)) << read_text(log_file);
    ASSERT_TRUE(wait_for(log_file, "bridge: scan ok", 60s)) << read_text(log_file);
    // Give the tour its moment to open before the keys go in.
    std::this_thread::sleep_for(3s);
    (void)x_->screenshot("window-drive-before.png");

    const bool started = start_drive_with_enter(log_file, 60s);
    if (!started) (void)x_->screenshot("window-drive-stuck.png");
    ASSERT_TRUE(started) << "the window never closed for a drive\n" << read_text(log_file);
    EXPECT_TRUE(wait_for(log_file, "bridge: start ok", 10s)) << read_text(log_file);
    ASSERT_TRUE(wait_runs("2", 60s)) << "the game ran " << runs() << " times";
    // The new window's page loads and takes the outcome (the window is only looked up then: the
    // one the drive closed may still be on its way out). The game counts a run before it writes
    // its result, so the result is looked for only once the drive has ended.
    ASSERT_TRUE(wait_count(log_file, "page-first-paint", 2, 60s)) << read_text(log_file);
    EXPECT_TRUE(fs::exists(docs_ / "out/race_out.json"));
    auto back = x_->find(kTitle, 60s);
    ASSERT_TRUE(back) << "the window did not come back; the program's exit: " << app.wait(1ms) << "\n" << read_text(log_file);
    ASSERT_TRUE(wait_count(log_file, "bridge: scan ok", 2, 60s)) << read_text(log_file);
    ASSERT_TRUE(wait_count(log_file, "bridge: take_outcome ok", 2, 60s)) << read_text(log_file);
    EXPECT_EQ(runs(), "2") << "one drive, one restart";
    std::this_thread::sleep_for(2s); // the dialog's entrance
    const fs::path shot = fs::path("window-drive-outcome.png");
    EXPECT_TRUE(x_->screenshot(shot));

    // Enter while the outcome is open starts nothing; its "Drive again" button (in the dialog's
    // lower right, the dialog centred on the page) starts the next drive: the drive slot was given
    // back.
    x_->focus(*back);
    x_->key(XK_Return);
    EXPECT_FALSE(drive_started(log_file, 2, 3s)) << "Enter started a drive over the outcome";
    const int bx = 720 + 269, by = 450 + 92;
    const unsigned long orange = x_->pixel(*back, bx, by);
    if ((orange >> 16) <= 0xC0u) (void)x_->screenshot("window-drive-no-button.png");
    ASSERT_GT(orange >> 16, 0xC0u) << "no orange button at the click point: " << std::hex << orange;
    ASSERT_LT(orange & 0xFF, 0x80u) << "no orange button at the click point: " << std::hex << orange;
    x_->click(*back, bx, by);
    const bool again = drive_started(log_file, 2, 15s);
    if (!again) (void)x_->screenshot("window-drive-again.png");
    ASSERT_TRUE(again) << read_text(log_file);
    EXPECT_TRUE(wait_runs("3", 60s)) << "the game ran " << runs() << " times";
    ASSERT_TRUE(wait_count(log_file, "page-first-paint", 3, 60s)) << read_text(log_file);
    back = x_->find(kTitle, 60s);
    ASSERT_TRUE(back) << read_text(log_file);

    x_->close_window(*back);
    EXPECT_EQ(app.wait(20s), 0) << read_text(log_file);
}

} // namespace
} // namespace app::host
