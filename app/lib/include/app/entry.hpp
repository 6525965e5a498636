#pragma once
// The first code of the program in both modes: the one-time move of the old data folders, then the
// mode chosen by the command line (`--mcp`: the assistant server on standard input and output;
// otherwise the window).
#include <functional>

namespace app {

// The window mode, supplied by the executable (the core libraries do not link the window toolkit).
using WindowMode = std::function<int(int argc, char** argv)>;

// Returns the process's exit code.
int app_main(int argc, char** argv, const WindowMode& window_mode);

// True when an argument after the program's name is exactly "--mcp".
bool has_mcp_switch(int argc, char** argv);

// Renames the old data folder to the current one inside the roaming and the local application
// data folders, where only the old one exists. Failures are ignored.
void migrate_data_folders();

} // namespace app
