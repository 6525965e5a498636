#pragma once
// The assistant mode's frame: it serves only while a window process has the assistant server
// switched on (`mcp.json`), a watchdog ends the process once that is no longer so, and one JSON-RPC
// message or batch is read per line of standard input and answered on one line of standard output.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "ac/mcp/protocol.hpp"

namespace app {

// The folders the assistant server works on, fixed when the mode starts.
using McpContext = ac::mcp::ToolContext;

// The context of a process whose application data folder is `app_dir`: the game folder from
// settings.json (validated) or else detected (never stored), the Documents folder, the backups.
inline McpContext settle_mcp_context(const std::filesystem::path& app_dir) { return ac::mcp::settle_tool_context(app_dir); }

// One message -> its reply, none for a notification.
using JsonRpcHandler = std::function<std::optional<nlohmann::json>(const McpContext&, const nlohmann::json&)>;

// The line loop over `in` and `out` until end of input, a read error, a line that is not UTF-8 or
// a failed write. `between_messages` is held while a message is handled and answered.
void run_mcp_lines(std::FILE* in, std::FILE* out, const McpContext& ctx, const JsonRpcHandler& handler,
                   std::mutex* between_messages = nullptr);

// The watchdog's watch: sleeps one second, then checks the switch, and again, until a check finds
// it closed; then it returns (and the watchdog ends the process). The first check therefore comes
// one second after the start. `gate_open` and `sleep` are the switch and the clock (tests pass
// their own).
void watch_mcp_gate(const std::function<bool()>& gate_open, const std::function<void(std::chrono::nanoseconds)>& sleep);

// The whole assistant mode on the process's standard streams; returns when it ends (exit code 0).
void serve_mcp_stdio();

} // namespace app
