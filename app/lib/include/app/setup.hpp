#pragma once
// The window process's start-up step and exit step.
#include "app/command.hpp"

namespace app {

// Runs on the main thread before any window exists: loads the settings, settles the game folder
// (kept when valid, else detected and saved, else left as configured), allows it on the asset
// scheme and clears old staging folders below it, stores the settings in the state, switches the
// assistant server off in mcp.json and opens the main window. Every failure inside is absorbed.
void setup_app(Context& ctx);

// The event loop is ending: the assistant server is switched off.
void on_app_exit();

} // namespace app
