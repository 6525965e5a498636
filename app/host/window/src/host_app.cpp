#include <memory>

#include <cstdlib>

#include <X11/Xlib.h>
#include <wx/app.h>
#include <wx/init.h>

#include "app/crash_log.hpp"
#include "app/host/window.hpp"
#include "host.hpp"
#include "instance_channel.hpp"
#include "renderer.hpp"

namespace app::host {
namespace {

bool g_second_instance = false;
bool g_built = false;

class HostApp : public wxApp {
public:
    explicit HostApp(const MakeWindowCore& make) : make_(make) {}

    bool OnInit() override {
        g_built = true;
        SetAppName("vyre-ridirad-aduvode");
        SetAppDisplayName("Vyre Ridirad Aduvode");
        // A second start hands over to the first and ends before any set-up.
        if (!channel_.acquire()) {
            g_second_instance = true;
            channel_.hand_over();
            return false;
        }
        host_ = std::make_unique<Host>();
        channel_.listen([this] { host_->on_second_instance(); });
        // Closing the last window is decided by the host (a drive keeps the process alive).
        SetExitOnFrameDelete(false);
        host_->start(make_);
        return true;
    }

    int OnExit() override {
        if (host_) host_->shutdown();
        return wxApp::OnExit();
    }

private:
    const MakeWindowCore& make_;
    InstanceChannel channel_;
    std::unique_ptr<Host> host_;
};

} // namespace

int run_window(int argc, char** argv, const MakeWindowCore& make) {
    // Without a display the toolkit cannot start (GTK would abort): the application cannot be built.
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    bool reachable = set("WAYLAND_DISPLAY");
    // The probe's connection stays open until the toolkit has its own: an X server that has just
    // started resets when its last client leaves, and the toolkit's connection would fail meanwhile.
    Display* probe = nullptr;
    if (!reachable && set("DISPLAY")) {
        probe = XOpenDisplay(nullptr);
        reachable = probe != nullptr;
    }
    if (!reachable) app::fatal("error while building the application: no display to open the window on");
    choose_web_renderer();
    auto* app = new HostApp(make);
    wxApp::SetInstance(app);
    int code = wxEntry(argc, argv);
    if (probe) XCloseDisplay(probe);
    // The toolkit could not start (no display, for one): the application was never built.
    if (!g_built) app::fatal("error while building the application: the window toolkit could not start");
    // A second start ends with 0 once it has handed over.
    return g_second_instance ? 0 : code;
}

} // namespace app::host
