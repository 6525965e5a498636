// A file dragged from another program onto the real window: the pointer, moved through the X server,
// carries an archive from a small drag source onto the page, and the core unpacks that archive.
#include <filesystem>
#include <string>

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
    void drag(int fx, int fy, int tx, int ty) {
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
        XTestFakeButtonEvent(d, 1, False, CurrentTime);
        XSync(d, False);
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

    fs::path game_;
    fs::path archive_;
};

TEST_F(DropWindow, AnArchiveDroppedOnTheWindowIsScanned) {
    Child app(vyre_app_exe, {}, log("app.log").string());
    auto w = x_->find(kTitle);
    ASSERT_TRUE(w) << read_text(log("app.log"));
    // The page is up and has asked for its content.
    ASSERT_TRUE(wait_for(log("app.log"), "bridge: scan ok", 60s)) << read_text(log("app.log"));
    std::this_thread::sleep_for(500ms);

    Child source(vyre_drag_source_exe, {archive_.string()}, log("source.log").string());
    ASSERT_EQ(source.read_line(20s), "ready") << read_text(log("source.log"));
    auto s = x_->find("drag source");
    ASSERT_TRUE(s);
    XWindowAttributes sa{}, wa{};
    XGetWindowAttributes(x_->dpy(), *s, &sa);
    XGetWindowAttributes(x_->dpy(), *w, &wa);
    ASSERT_LT(sa.x + sa.width, wa.x) << "the source lies beside the window";

    drag(sa.x + sa.width / 2, sa.y + sa.height / 2, wa.x + wa.width / 2, wa.y + wa.height / 2);
    EXPECT_TRUE(wait_for(log("app.log"), "bridge: mod_scan ok")) << read_text(log("app.log"));
    EXPECT_TRUE(unpacked("dropped_car")) << "the archive's car was not unpacked";
    EXPECT_EQ(source.read_line(5s), "drag ended");
    std::this_thread::sleep_for(1s);
    (void)x_->screenshot("window-drop.png");
}

} // namespace
} // namespace app::host
