#pragma once
// The window process's start-up step and exit step.
#include <filesystem>
#include <functional>
#include <span>

#include "app/command.hpp"

namespace app {

// What a feature adds to the start-up. The core knows no feature: the command table's library hands
// every feature's steps in (app/command_table.hpp), in its order.
struct FeatureSetup {
    // With a settled game folder (made canonical), after the old staging folders are gone.
    std::function<void(Context&, const std::filesystem::path& game_root)> with_game_folder;
    // After the settings are in the state, before the assistant switch is written and the window
    // opens (background workers, the first presence).
    std::function<void(Context&)> start;
};

// Runs on the main thread before any window exists: loads the settings, settles the game folder
// (kept when valid, else detected and saved, else left as configured), allows it on the asset
// scheme and clears old staging folders below it, stores the settings in the state, switches the
// assistant server off in mcp.json and opens the main window. Every failure inside is absorbed, a
// feature's step's too.
void setup_app(Context& ctx, std::span<const FeatureSetup> features = {});

// The event loop is ending: the assistant server is switched off.
void on_app_exit();

} // namespace app
