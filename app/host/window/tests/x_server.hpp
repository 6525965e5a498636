#pragma once
// A private X server for the window's tests and a fixture that starts the program under it: finding
// its window, looking at pixels, real key presses through the XTest extension, and screenshots.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "vyre/platform/fs.hpp"
#include "vyre/testing/temp_home.hpp"

namespace app::host {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vyre::testing::current_home;
using vyre::testing::read_text;
using vyre::testing::write_text;

inline constexpr const char* kTitle = "Vyre Ridirad Aduvode";

// One X server for the test process, on a display number of its own (-displayfd: the server picks a
// free one and tells it). A server that cannot take the number it picked (another one holds its
// lock file, or a lock file left by a killed server names a process id in use again) is started
// anew; the server is ended with SIGTERM, so that it removes its own lock file.
class XServer {
public:
    XServer() {
        for (int attempt = 0; attempt < 5 && display_.empty(); ++attempt) start();
        if (display_.empty()) return;
        setenv("DISPLAY", display_.c_str(), 1);
        // Windows come and go while the tests look at them (the toolkit's own short-lived ones):
        // a request about a window that is gone is no failure of the test.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        dpy_ = XOpenDisplay(display_.c_str());
    }
    ~XServer() {
        if (dpy_) XCloseDisplay(dpy_);
        stop();
    }
    Display* dpy() const { return dpy_; }

    // The viewable top-level window with this title.
    std::optional<Window> find(const char* title, std::chrono::milliseconds limit = 20s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (bool first = true; first || std::chrono::steady_clock::now() < deadline; first = false) {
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

    // Waits until no viewable window has this title.
    bool gone(const char* title, std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!find(title, 0ms)) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // The pointer over the window's middle and the keyboard focus on it, as a player's click would
    // leave them (there is no window manager to give focus).
    void focus(Window w) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(dpy_, w, &a)) return;
        XTestFakeMotionEvent(dpy_, DefaultScreen(dpy_), a.x + a.width / 2, a.y + a.height / 2, CurrentTime);
        XSetInputFocus(dpy_, w, RevertToPointerRoot, CurrentTime);
        XSync(dpy_, False);
    }

    // One press and release of a key, through the server as a keyboard would send it.
    void key(KeySym sym) {
        const KeyCode code = XKeysymToKeycode(dpy_, sym);
        XTestFakeKeyEvent(dpy_, code, True, CurrentTime);
        XSync(dpy_, False);
        std::this_thread::sleep_for(60ms);
        XTestFakeKeyEvent(dpy_, code, False, CurrentTime);
        XSync(dpy_, False);
    }

    // A left click at this point of the window, as a mouse would send it.
    void click(Window w, int x, int y) {
        Window child;
        int sx = 0, sy = 0;
        XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), x, y, &sx, &sy, &child);
        XTestFakeMotionEvent(dpy_, DefaultScreen(dpy_), sx, sy, CurrentTime);
        XSync(dpy_, False);
        std::this_thread::sleep_for(100ms);
        XTestFakeButtonEvent(dpy_, 1, True, CurrentTime);
        XSync(dpy_, False);
        std::this_thread::sleep_for(60ms);
        XTestFakeButtonEvent(dpy_, 1, False, CurrentTime);
        XSync(dpy_, False);
    }

    // The whole screen as a picture; false when it could not be taken.
    bool screenshot(const fs::path& file) {
        const std::string cmd = "import -display " + display_ + " -window root '" + file.string() + "' 2>/dev/null";
        return std::system(cmd.c_str()) == 0 && fs::exists(file) && fs::file_size(file) > 0;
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
    // Starts Xvfb and reads the display number it took; on failure nothing is left running.
    void start() {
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
            if (poll(&p, 1, 60000) <= 0) break; // the server did not come up
            ssize_t n = read(fds[0], &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || c == '\n') break;
            number.push_back(c);
        }
        close(fds[0]);
        if (number.empty()) {
            stop();
            return;
        }
        display_ = ":" + number;
    }

    // Ends the server the way it expects, so it removes its lock file and socket; a server that
    // does not end in time is killed.
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(50ms);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    pid_t pid_ = -1;
    std::string display_;
    Display* dpy_ = nullptr;
};

class WindowFixture : public ::testing::Test {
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

    static inline XServer* x_ = nullptr;
};

} // namespace app::host
