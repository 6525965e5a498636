#include "app/mcp/commands.hpp"

#include <chrono>
#include <thread>

#include "app/settings.hpp"

namespace app::mcp {

Json mcp_status_json() {
    const McpProbe probe = probe_mcp_servers();
    Json out = Json::object();
    out["running"] = probe.gate_open;
    out["servers"] = probe.servers;
    return out;
}

Answer handle_mcp_status(Call&) { return mcp_status_json(); }

Answer handle_mcp_set_running(Call& call) {
    const bool running = call.flag("running");
    write_mcp_gate(running); // a failed write shows in the answer: the switch as the file has it
    // This runs on the blocking pool: the wait holds no other command up.
    if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    return mcp_status_json();
}

} // namespace app::mcp
