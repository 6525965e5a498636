#include <ac/input/controllers.hpp>
#include <vyre/platform/evdev.hpp>

#include "app/entry.hpp"
#include "app/host/window.hpp"
#include "window_core.hpp"

int main(int argc, char** argv) {
    // Game controllers as the system lists them under /dev/input.
    ac::input::set_controller_backend(vyre::platform::evdev_controllers());
    return app::app_main(argc, argv, [](int c, char** v) { return app::host::run_window(c, v, app::make_window_core); });
}
