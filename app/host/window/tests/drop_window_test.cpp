// A file dragged from another program onto the real window: the pointer, moved through the X server,
// carries an archive from a small drag source onto the page, and the core unpacks that archive.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/testing/child_process.hpp"
#include "vyre/tools/fake_game.hpp"
#include "vyre_test_paths_extra.hpp"
#include "x_server.hpp"

namespace app::host {
namespace {
using app::testing::Child;

class DropWindow : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        game_ = current_home().root() / "game";
        vyre::tools::FakeGameOptions o;
        o.cars = 1;
        o.skins_per_car = 1;
        o.tracks = 1;
        o.layouts_per_track = 1;
        o.weathers = 1;
        o.odd_cases = false;
        ASSERT_TRUE(make_fake_game(game_, o));
        write_text(app_dir() / "settings.json",
                   "{\"fullscreen\": false, \"ac_root\": \"" + game_.string() + "\"}");
        // An archive of one car, as a player downloads it; its name has a space in it.
        const fs::path src = current_home().root() / "src";
        write_text(src / "dropped_car/ui/ui_car.json", "{\"name\": \"Dropped Car\"}");
        write_text(src / "dropped_car/data/car.ini", "[INFO]\r\n");
        archive_ = current_home().root() / "downloads" / "dropped car.zip";
        fs::create_directories(archive_.parent_path());
        const std::string cmd = "bsdtar -a -cf '" + archive_.string() + "' -C '" + src.string() + "' dropped_car";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    // Presses the button over `from`, moves the pointer in small steps to `to` and lets go there,
    // with the pauses a hand leaves for the two programs to talk.
    void drag(int fx, int fy, int tx, int ty, bool come_back = false) {
        Display* d = x_->dpy();
        const int screen = DefaultScreen(d);
        XTestFakeMotionEvent(d, screen, fx, fy, CurrentTime);
        XSync(d, False);
        std::this_thread::sleep_for(200ms);
        XTestFakeButtonEvent(d, 1, True, CurrentTime);
        XSync(d, False);
        constexpr int kSteps = 40;
        for (int i = 1; i <= kSteps; ++i) {
            XTestFakeMotionEvent(d, screen, fx + (tx - fx) * i / kSteps, fy + (ty - fy) * i / kSteps, CurrentTime);
            XSync(d, False);
            std::this_thread::sleep_for(30ms);
        }
        // A few moves over the page, so that it has said it takes the drop.
        for (int i = 0; i < 10; ++i) {
            XTestFakeMotionEvent(d, screen, tx + (i % 2), ty, CurrentTime);
            XSync(d, False);
            std::this_thread::sleep_for(50ms);
        }
        if (come_back) {
            // Over the page until it shows the files (a busy machine paints late), then back
            // to where it started.
            const auto until = std::chrono::steady_clock::now() + 10s;
            do {
                std::this_thread::sleep_for(200ms);
                veil_ = sample();
            } while (veil_ == unveiled_ && std::chrono::steady_clock::now() < until);
            for (int i = 1; i <= kSteps; ++i) {
                XTestFakeMotionEvent(d, screen, tx + (fx - tx) * i / kSteps, ty + (fy - ty) * i / kSteps, CurrentTime);
                XSync(d, False);
                std::this_thread::sleep_for(30ms);
            }
        }
        XTestFakeButtonEvent(d, 1, False, CurrentTime);
        XSync(d, False);
    }

    // The page's pixels once they stop changing (pictures still arriving change them too), so
    // that only the veil can tell one sample from the next.
    std::vector<unsigned long> settled_sample() {
        auto last = sample();
        int same = 0;
        for (int i = 0; i < 100 && same < 3; ++i) {
            std::this_thread::sleep_for(300ms);
            auto now = sample();
            same = now == last ? same + 1 : 0;
            last = std::move(now);
        }
        return last;
    }

    // A few pixels across the page, to tell whether it is veiled.
    std::vector<unsigned long> sample() {
        std::vector<unsigned long> px;
        for (int x = 100; x < 1440; x += 300)
            for (int y = 150; y < 900; y += 250) px.push_back(x_->pixel(window_, x, y));
        return px;
    }

    // The folders the core unpacked dropped archives into.
    bool unpacked(const std::string& name) {
        std::error_code ec;
        const fs::path staging = game_ / "content" / ".vizido-staging";
        for (auto it = fs::recursive_directory_iterator(staging, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (it->is_directory() && it->path().filename() == name) return true;
        }
        return false;
    }

    // Starts the program and the drag source beside it (`source_args` before the archive).
    void start(Child& app, std::optional<Child>& source, std::vector<std::string> source_args = {}) {
        auto w = x_->find(kTitle);
        ASSERT_TRUE(w) << read_text(log("app.log"));
        window_ = *w;
        // The page is up and has its content.
        ASSERT_TRUE(wait_for(log("app.log"), "bridge: scan ok", 60s)) << read_text(log("app.log"));
        source_args.push_back(archive_.string());
        source.emplace(vyre_drag_source_exe, source_args, log("source.log").string());
        ASSERT_EQ(source->read_line(20s), "ready") << read_text(log("source.log"));
        auto s = x_->find("drag source");
        ASSERT_TRUE(s);
        XGetWindowAttributes(x_->dpy(), *s, &source_at_);
        XGetWindowAttributes(x_->dpy(), window_, &window_at_);
        ASSERT_LT(source_at_.x + source_at_.width, window_at_.x) << "the source lies beside the window";
        (void)app;
        std::this_thread::sleep_for(1500ms); // the first screen has settled
    }

    fs::path game_;
    fs::path archive_;
    Window window_ = 0;
    XWindowAttributes source_at_{}, window_at_{};
    std::vector<unsigned long> unveiled_; // the page before anything is carried over it
    std::vector<unsigned long> veil_;
};

TEST_F(DropWindow, AnArchiveDroppedOnTheWindowIsScanned) {
    Child app(vyre_app_exe, {}, log("app.log").string());
    std::optional<Child> source;
    ASSERT_NO_FATAL_FAILURE(start(app, source));
    drag(source_at_.x + source_at_.width / 2, source_at_.y + source_at_.height / 2,
         window_at_.x + window_at_.width / 2, window_at_.y + window_at_.height / 2);
    EXPECT_TRUE(wait_for(log("app.log"), "bridge: mod_scan ok")) << read_text(log("app.log"));
    EXPECT_TRUE(unpacked("dropped_car")) << "the archive's car was not unpacked";
    EXPECT_EQ(source->read_line(5s), "drag ended");
    std::this_thread::sleep_for(1s);
    (void)x_->screenshot("window-drop.png");
}

// A source that offers moving only still gets its files read (they are never moved).
TEST_F(DropWindow, AnArchiveOfferedForMovingOnlyIsScannedAndStaysWhereItIs) {
    Child app(vyre_app_exe, {}, log("app.log").string());
    std::optional<Child> source;
    ASSERT_NO_FATAL_FAILURE(start(app, source, {"--move"}));
    drag(source_at_.x + source_at_.width / 2, source_at_.y + source_at_.height / 2,
         window_at_.x + window_at_.width / 2, window_at_.y + window_at_.height / 2);
    EXPECT_TRUE(wait_for(log("app.log"), "bridge: mod_scan ok")) << read_text(log("app.log"));
    EXPECT_TRUE(unpacked("dropped_car")) << "the archive's car was not unpacked";
    EXPECT_EQ(source->read_line(5s), "drag ended");
    EXPECT_TRUE(fs::exists(archive_));
}

TEST_F(DropWindow, AFileCarriedOverTheWindowAndBackLeavesNothingBehind) {
    Child app(vyre_app_exe, {}, log("app.log").string());
    std::optional<Child> source;
    ASSERT_NO_FATAL_FAILURE(start(app, source));
    const auto before = settled_sample();
    unveiled_ = before;
    drag(source_at_.x + source_at_.width / 2, source_at_.y + source_at_.height / 2,
         window_at_.x + window_at_.width / 2, window_at_.y + window_at_.height / 2, true);
    EXPECT_NE(veil_, before) << "the page showed no sign of the files over it";
    EXPECT_EQ(source->read_line(5s).rfind("not dropped", 0), 0u);
    // The veil goes once the files have left; a busy machine may take a moment to paint that.
    auto after = sample();
    for (int i = 0; i < 25 && after != before; ++i) {
        std::this_thread::sleep_for(200ms);
        after = sample();
    }
    EXPECT_EQ(after, before) << "the veil stayed after the files left";
    EXPECT_FALSE(wait_for(log("app.log"), "bridge: mod_scan", 500ms));
    EXPECT_FALSE(unpacked("dropped_car"));
}

} // namespace
} // namespace app::host
