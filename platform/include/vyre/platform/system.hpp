#pragma once
// Which operating system the program was built for, and the words that system uses for what the
// player reads about (the Trash on Linux desktops, the Recycle Bin on Windows).
#include <string_view>

namespace vyre::platform {

// "linux" or "windows".
std::string_view system_name();

// Where deleted files go, as the desktop names it: "Trash" or "Recycle Bin".
std::string_view trash_name();

} // namespace vyre::platform
