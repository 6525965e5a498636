#pragma once
// The core of the window process as the window host sees it: the shared state, the dispatcher and
// the start-up step, assembled over the host's main thread and window operations.
#include <memory>

#include "app/host/window.hpp"

namespace app {

std::unique_ptr<host::WindowCore> make_window_core(const host::HostServices& services);

} // namespace app
