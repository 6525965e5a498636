#pragma once
// The window mode's host: the main window "main" showing the embedded front end in a web view, the
// bridge between the page and the core, the page and asset schemes, and the single-instance guard
// with its hand-over channel. Each system has its own host (window/: wxWidgets and WebKitGTK;
// win32/: Win32 and the WebView2 runtime); both run this interface.
#include <functional>
#include <memory>

#include "app/command_host.hpp"
#include "app/host/asset_scope.hpp"

namespace app::host {

// What the host needs of the core in window mode.
class WindowCore {
public:
    virtual ~WindowCore() = default;
    virtual CommandHost& commands() = 0;
    // The start-up step: runs on the main thread once the event loop is ready, before any window
    // exists. It ends by asking for the main window (WindowOps::recreate_main_window).
    virtual void setup() = 0;
    // True while a drive or benchmark holds the game: closing the window then does not end the
    // program, and a second start changes nothing.
    virtual bool session_running() const = 0;
    // Whether the main window opens in full screen (the stored choice).
    virtual bool start_fullscreen() const = 0;
    // The event loop is about to end.
    virtual void on_exit() = 0;
};

struct HostServices {
    MainThread& main;
    WindowOps& window;
    AssetScope& scope;
};

using MakeWindowCore = std::function<std::unique_ptr<WindowCore>(const HostServices&)>;

// Runs the window mode until the event loop ends; answers the exit code. A second start hands
// over to the running one and answers 0 before `make` is called.
int run_window(int argc, char** argv, const MakeWindowCore& make);

} // namespace app::host
