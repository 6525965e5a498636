#pragma once
// The window's commands around the assistant server: its switch and how many assistant processes
// run.
#include <chrono>
#include <functional>

#include "app/command.hpp"

namespace app::mcp {

// {"running", "servers"}: the switch as an assistant process reads it, and the other running
// processes of this program (the assistant servers clients started).
Json mcp_status_json();

Answer handle_mcp_status(Call& call);
// Writes the switch; after switching off, waits 1.3 s so the servers can see it and end.
Answer handle_mcp_set_running(Call& call);
// The body of mcp_set_running with the wait through `sleep` (tests pass their own clock).
Json set_mcp_running(bool running, const std::function<void(std::chrono::nanoseconds)>& sleep);

// The registration state of both assistant clients, the Claude Code command line and the tools.
Answer handle_mcp_info(Call& call);
// Registers the server in one client's configuration file; answers the file's path.
Answer handle_mcp_install(Call& call);

} // namespace app::mcp
