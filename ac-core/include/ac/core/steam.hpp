#pragma once
// Which programs run, and whether a Steam user is logged in. Read afresh at every call.
#include <string_view>
#include <vector>

#include "vyre/platform/process.hpp"

namespace ac::core {

// Ids of the running processes with this executable file name (ASCII letter case ignored).
using vyre::platform::find_process_ids;
using vyre::platform::Pid;

// True when find_process_ids finds at least one process.
bool is_process_running(std::string_view exe_name);

// True when the Steam client reports a logged-in user (a nonzero ActiveUser); a missing or
// unreadable value counts as nobody.
bool steam_user_logged_in();

} // namespace ac::core
