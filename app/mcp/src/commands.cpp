/*
 * Answers the window's commands about the assistant servers. The switch is not kept in memory
 * here: changing it writes the gate file, and each status answer comes from a new probe of that
 * file and the running processes. The info and install commands are built on the path of the
 * running executable and give an error when it cannot be found.
 */
#include "app/mcp/commands.hpp"

#include <chrono>
#include <thread>

#include "ac/core/json.hpp"
#include "ac/mcp/catalogue.hpp"
#include "ac/mcp/registration.hpp"
#include "app/settings.hpp"
#include "vyre/platform/process.hpp"
#include "vyre/platform/text.hpp"

namespace app::mcp {

Json mcp_status_json() {
    const McpProbe probe = probe_mcp_servers();
    Json out = Json::object();
    out["running"] = probe.gate_open;
    out["servers"] = probe.servers;
    return out;
}

Answer handle_mcp_status(Call&) { return mcp_status_json(); }

Json set_mcp_running(bool running, const std::function<void(std::chrono::nanoseconds)>& sleep) {
    write_mcp_gate(running); // a failed write shows in the answer: the switch as the file has it
    // The wait has to stand between the write and the probe: servers that are about to end would
    // otherwise still be counted in the answer.
    if (!running) sleep(std::chrono::milliseconds(1300));
    return mcp_status_json();
}

Answer handle_mcp_set_running(Call& call) {
    const bool running = call.flag("running");
    // This runs on the blocking pool: the wait holds no other command up.
    return set_mcp_running(running, [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); });
}

namespace {

Json status_json(const ac::mcp::McpClientStatus& st) {
    Json o = Json::object();
    o["client"] = ac::mcp::mcp_client_name(st.client);
    // A client without a known configuration path gets null. Paths may hold bytes that are not
    // UTF-8, which a JSON string cannot carry, so they are converted first.
    o["config_path"] = st.config_path ? Json(ac::core::to_valid_utf8(vyre::platform::path_utf8(*st.config_path))) : Json(nullptr);
    o["detected"] = st.detected;
    o["configured"] = st.configured;
    return o;
}

} // namespace

Answer handle_mcp_info(Call&) {
    const std::filesystem::path exe = vyre::platform::current_exe_path();
    if (exe.empty()) return std::unexpected(std::string("The program's own executable could not be found."));
    Json out = Json::object();
    out["exe"] = ac::core::to_valid_utf8(vyre::platform::path_utf8(exe));
    Json clients = Json::array();
    for (auto c : {ac::mcp::McpClient::ClaudeDesktop, ac::mcp::McpClient::Codex})
        clients.push_back(status_json(ac::mcp::mcp_client_status(c, exe)));
    out["clients"] = std::move(clients);
    out["claude_code_command"] = ac::core::to_valid_utf8(ac::mcp::claude_code_command(exe));
    Json tools = Json::array();
    // The contains check has to come first: on a const object, operator[] with an absent key is
    // undefined in nlohmann's library. Entries without a text name are left out.
    for (const auto& entry : ac::mcp::mcp_tool_catalogue())
        if (entry.contains("name") && entry["name"].is_string()) tools.push_back(entry["name"].get<std::string>());
    out["tools"] = std::move(tools);
    return out;
}

Answer handle_mcp_install(Call& call) {
    // Only the exact text "codex" selects Codex; any other value means Claude Desktop.
    const auto client = call.text("client") == "codex" ? ac::mcp::McpClient::Codex : ac::mcp::McpClient::ClaudeDesktop;
    const std::filesystem::path exe = vyre::platform::current_exe_path();
    if (exe.empty()) return std::unexpected(std::string("The program's own executable could not be found."));
    auto file = ac::mcp::install_mcp_server(client, exe);
    if (!file) return std::unexpected(file.error());
    return Json(ac::core::to_valid_utf8(file->string()));
}

} // namespace app::mcp
