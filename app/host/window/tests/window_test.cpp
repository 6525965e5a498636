// The program's window under a private X server: size, background, the page talking to the core,
// the second start handing over, and closing.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "child_process.hpp"
#include "renderer.hpp"
#include "vyre/platform/fs.hpp"
#include "vyre/testing/temp_home.hpp"
#include "vyre_test_paths_extra.hpp"

namespace app::host {
namespace {
namespace fs = std::filesystem;
using app::testing::Child;
using namespace std::chrono_literals;
using vyre::testing::current_home;
using vyre::testing::read_text;
using vyre::testing::write_text;

constexpr const char* kTitle = "Vyre Ridirad Aduvode";

// One X server for the test process.
class XServer {
public:
    XServer() {
        int fds[2];
        if (pipe(fds) != 0) return;
        std::string fd = std::to_string(fds[1]);
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlives the tests
            if (getppid() != parent) _exit(127);
            close(fds[0]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        for (;;) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 20000) <= 0) break; // the server did not come up
            ssize_t n = read(fds[0], &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || c == '\n') break;
            number.push_back(c);
        }
        close(fds[0]);
        if (number.empty()) return;
        display_ = ":" + number;
        setenv("DISPLAY", display_.c_str(), 1);
        // Windows come and go while the tests look at them (the toolkit's own short-lived ones):
        // a request about a window that is gone is no failure of the test.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        dpy_ = XOpenDisplay(display_.c_str());
    }
    ~XServer() {
        if (dpy_) XCloseDisplay(dpy_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Display* dpy() const { return dpy_; }

    // The viewable top-level window with this title.
    std::optional<Window> find(const char* title, std::chrono::milliseconds limit = 20s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            Window root_ret, parent;
            Window* kids = nullptr;
            unsigned n = 0;
            XQueryTree(dpy_, DefaultRootWindow(dpy_), &root_ret, &parent, &kids, &n);
            std::optional<Window> hit;
            for (unsigned i = 0; i < n && !hit; ++i) {
                char* name = nullptr;
                XWindowAttributes a{};
                if (XFetchName(dpy_, kids[i], &name) && name) {
                    if (std::string(name) == title && XGetWindowAttributes(dpy_, kids[i], &a) &&
                        a.map_state == IsViewable)
                        hit = kids[i];
                    XFree(name);
                }
            }
            if (kids) XFree(kids);
            if (hit) return hit;
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }

    unsigned long pixel(Window w, int x, int y) {
        XImage* img = XGetImage(dpy_, w, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!img) return 0;
        unsigned long p = XGetPixel(img, 0, 0);
        XDestroyImage(img);
        return p & 0xFFFFFF;
    }

    void close_window(Window w) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
        ev.xclient.data.l[1] = CurrentTime;
        XSendEvent(dpy_, w, False, NoEventMask, &ev);
        XFlush(dpy_);
    }

private:
    pid_t pid_ = -1;
    std::string display_;
    Display* dpy_ = nullptr;
};

class Window_ : public ::testing::Test {
protected:
    static void SetUpTestSuite() { x_ = new XServer(); }
    static void TearDownTestSuite() { delete x_; }

    void SetUp() override {
        ASSERT_NE(x_->dpy(), nullptr) << "no X server";
        setenv("VYRE_TRACE", "1", 1);
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1); // the toolkit's own allocations live until exit
        write_text(app_dir() / "settings.json", "{\"fullscreen\": false}");
    }
    fs::path app_dir() { return current_home().appdata() / "com.vyre.ridiradaduvode"; }
    fs::path log(const char* name) { return current_home().root() / name; }

    // Waits until the file holds `text`.
    bool wait_for(const fs::path& file, const std::string& text, std::chrono::milliseconds limit = 30s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            auto got = vyre::platform::read_file(file);
            if (got && got->find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    static XServer* x_;
};
XServer* Window_::x_ = nullptr;

TEST_F(Window_, OpensCentredWithTheDarkBackgroundAndThePageTalksToTheCore) {
    Child app(vyre_app_exe, {}, log("first.log").string());
    auto w = x_->find(kTitle);
    ASSERT_TRUE(w) << read_text(log("first.log"));
    ASSERT_TRUE(wait_for(log("first.log"), "bridge: status")) << read_text(log("first.log"));
    ASSERT_TRUE(wait_for(log("first.log"), "first-paint"));

    XWindowAttributes a;
    XGetWindowAttributes(x_->dpy(), *w, &a);
    EXPECT_EQ(a.width, 1440);
    EXPECT_EQ(a.height, 900);
    EXPECT_EQ(a.x, (1920 - 1440) / 2);
    EXPECT_EQ(a.y, (1080 - 900) / 2);
    // The page's own background where nothing is drawn: red 10, green 11, blue 14.
    EXPECT_EQ(x_->pixel(*w, 1400, 860), 0x0A0B0Eu);
    EXPECT_EQ(x_->pixel(*w, 5, 5), 0x0A0B0Eu);

    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(x_->dpy(), *w, &hints, &supplied));
    EXPECT_TRUE(hints.flags & PMinSize);
    EXPECT_EQ(hints.min_width, 1100);
    EXPECT_EQ(hints.min_height, 700);
    // No system frame: the page draws its own title bar.
    Atom motif = XInternAtom(x_->dpy(), "_MOTIF_WM_HINTS", True);
    ASSERT_NE(motif, None);
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(x_->dpy(), *w, motif, 0, 5, False, AnyPropertyType, &type, &format, &items,
                                 &after, &data),
              Success);
    ASSERT_GE(items, 3u);
    EXPECT_EQ(reinterpret_cast<long*>(data)[2], 0) << "decorations";
    XFree(data);

    EXPECT_EQ(read_text(app_dir() / "mcp.json"),
              "{\"enabled\":false,\"gui_pid\":" + std::to_string(app.pid()) + "}");
}

TEST_F(Window_, SecondStartHandsOverAndLeavesTheFilesAlone) {
    Child first(vyre_app_exe, {}, log("first.log").string());
    ASSERT_TRUE(x_->find(kTitle));
    ASSERT_TRUE(wait_for(log("first.log"), "bridge: status"));
    const std::string settings = read_text(app_dir() / "settings.json");
    write_text(app_dir() / "mcp.json", "{\"enabled\":true,\"gui_pid\":" + std::to_string(first.pid()) + "}");
    const auto stamp = fs::last_write_time(app_dir() / "mcp.json");

    Child second(vyre_app_exe, {"some", "argument"}, log("second.log").string());
    EXPECT_EQ(second.wait(15s), 0);
    EXPECT_TRUE(wait_for(log("first.log"), "second start"));
    EXPECT_FALSE(first.exited());
    EXPECT_EQ(read_text(app_dir() / "settings.json"), settings);
    EXPECT_EQ(fs::last_write_time(app_dir() / "mcp.json"), stamp);
    EXPECT_TRUE(x_->find(kTitle, 1s)) << "the first window is still there";
}

TEST_F(Window_, ClosingEndsWithZeroAndSwitchesTheAssistantServerOff) {
    Child app(vyre_app_exe, {}, log("first.log").string());
    auto w = x_->find(kTitle);
    ASSERT_TRUE(w);
    ASSERT_TRUE(wait_for(log("first.log"), "bridge: status"));
    write_text(app_dir() / "mcp.json", "{\"enabled\":true,\"gui_pid\":" + std::to_string(app.pid()) + "}");
    x_->close_window(*w);
    EXPECT_EQ(app.wait(15s), 0) << read_text(log("first.log"));
    EXPECT_EQ(read_text(app_dir() / "mcp.json"),
              "{\"enabled\":false,\"gui_pid\":" + std::to_string(app.pid()) + "}");
}

TEST_F(Window_, FullScreenCoversTheScreenWithoutAWindowManager) {
    write_text(app_dir() / "settings.json", "{\"fullscreen\": true}");
    Child app(vyre_app_exe, {}, log("first.log").string());
    auto w = x_->find(kTitle);
    ASSERT_TRUE(w) << read_text(log("first.log"));
    ASSERT_TRUE(wait_for(log("first.log"), "bridge: status"));
    XWindowAttributes a;
    XGetWindowAttributes(x_->dpy(), *w, &a);
    EXPECT_EQ(a.x, 0);
    EXPECT_EQ(a.y, 0);
    EXPECT_GE(a.width, 1920);
    EXPECT_GE(a.height, 1080);
}

// The older renderer is chosen only where no GPU render node exists, and never over the user's choice.
TEST(WebRenderer, OlderRendererOnlyWithoutARenderNodeAndNoEarlierChoice) {
    struct Case {
        const char* name;
        std::vector<std::string> entries; // files in the device folder; empty name: no folder at all
        const char* preset;               // the variable before, nullptr: unset
        const char* expected;             // the variable after, nullptr: unset
    };
    const Case cases[] = {
        {"no device folder", {""}, nullptr, "1"},
        {"empty folder", {}, nullptr, "1"},
        {"display card only", {"card0"}, nullptr, "1"},
        {"render node", {"card0", "renderD128"}, nullptr, nullptr},
        {"user chose the default renderer", {}, "0", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path dri = vyre::testing::make_temp_dir() / "dri";
        if (c.entries.empty() || !c.entries[0].empty()) fs::create_directory(dri);
        for (const std::string& e : c.entries) {
            if (!e.empty()) vyre::testing::write_text(dri / e, "");
        }
        if (c.preset) {
            setenv("WEBKIT_DISABLE_DMABUF_RENDERER", c.preset, 1);
        } else {
            unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
        }
        choose_web_renderer(dri);
        const char* after = std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
        EXPECT_EQ(after ? std::optional<std::string>(after) : std::nullopt,
                  c.expected ? std::optional<std::string>(c.expected) : std::nullopt);
    }
    unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
}

} // namespace
} // namespace app::host
