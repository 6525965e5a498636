#include "app/entry.hpp"
#include "app/host/window.hpp"
#include "window_core.hpp"

int main(int argc, char** argv) {
    return app::app_main(argc, argv, [](int c, char** v) { return app::host::run_window(c, v, app::make_window_core); });
}
