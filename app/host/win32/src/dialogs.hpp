#pragma once
// The native open dialog the page asks for ("plugin:dialog|open"): files or a folder, with a
// title, a starting folder and filters ({name, extensions}). Answers the chosen path, the list of
// paths when several may be chosen, or null when the player cancelled.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "app/command_host.hpp"

namespace app::host {

Answer open_dialog(HWND owner, const Json& options);

} // namespace app::host
