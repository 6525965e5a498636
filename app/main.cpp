/*
 * Picks the platform's game controller backend, then hands the process over to app_main together
 * with the function that runs the window.
 */
#include <ac/input/controllers.hpp>
#ifdef _WIN32
#include <vyre/platform/directinput.hpp>
#else
#include <vyre/platform/evdev.hpp>
#endif

#include "app/entry.hpp"
#include "app/host/window.hpp"
#include "window_core.hpp"

int main(int argc, char** argv) {
#ifdef _WIN32
    // Set before app_main, so that the backend is in place for everything that runs inside it.
    ac::input::set_controller_backend(vyre::platform::directinput_controllers());
#else
    // Game controllers as the system lists them under /dev/input.
    ac::input::set_controller_backend(vyre::platform::evdev_controllers());
#endif
    return app::app_main(argc, argv, [](int c, char** v) { return app::host::run_window(c, v, app::make_window_core); });
}
