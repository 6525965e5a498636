// A stand-in for the Windows program in the installer's tests, built once per version under the
// program's file name: it has the program's two modes as far as the installer meets them.
//   --mcp     serves while mcp.json in %APPDATA%\com.vyre.ridiradaduvode says `enabled` and names a
//             live process of this executable's file name (else ends at once); a watchdog ends it
//             within a second once that stops being true. Answers `initialize` (serverInfo.version
//             is this stand-in's version), `tools/list` and `tools/call` of `get_status`, one JSON
//             line per request.
//   otherwise the window mode's start as the installer sees it: writes mcp.json with `enabled`
//             false and this process's id (the test's evidence that the installer started it),
//             ends.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <io.h>

#include <nlohmann/json.hpp>

#include "vyre/platform/fs.hpp"
#include "vyre/platform/paths.hpp"
#include "vyre/platform/process.hpp"

#ifndef STANDIN_VERSION
#error "the build names the stand-in's version"
#endif

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::optional<fs::path> app_dir() {
    auto base = vyre::platform::roaming_app_data_dir();
    if (!base) return std::nullopt;
    return *base / "com.vyre.ridiradaduvode";
}

bool gate_open(const fs::path& dir) {
    auto text = vyre::platform::read_file(dir / "mcp.json");
    if (!text) return false;
    auto gate = json::parse(*text, nullptr, false);
    if (!gate.is_object() || gate.value("enabled", false) != true) return false;
    const auto pid = gate.value("gui_pid", 0u);
    return pid != 0 && vyre::platform::process_has_exe_name(pid, vyre::platform::current_exe_name());
}

json answer(const json& msg) {
    const std::string method = msg.value("method", "");
    json result;
    if (method == "initialize") {
        result = {{"protocolVersion", "2025-06-18"},
                  {"capabilities", {{"tools", json::object()}}},
                  {"serverInfo", {{"name", "vyre-content-manager"}, {"version", STANDIN_VERSION}}}};
    } else if (method == "tools/list") {
        result = {{"tools", json::array({{{"name", "get_status"}}})}};
    } else if (method == "tools/call" && msg.contains("params") && msg["params"].value("name", "") == "get_status") {
        const json status = {{"version", STANDIN_VERSION}};
        result = {{"content", json::array({{{"type", "text"}, {"text", status.dump()}}})}};
    } else {
        return {{"jsonrpc", "2.0"}, {"id", msg["id"]}, {"error", {{"code", -32601}, {"message", "unknown method"}}}};
    }
    return {{"jsonrpc", "2.0"}, {"id", msg["id"]}, {"result", result}};
}

int serve(const fs::path& dir) {
    if (!gate_open(dir)) return 0;
    std::thread([dir] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            if (!gate_open(dir)) {
                std::fflush(stdout);
                std::_Exit(0);
            }
        }
    }).detach();
    _setmode(_fileno(stdout), _O_BINARY);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        auto msg = json::parse(line, nullptr, false);
        if (!msg.is_object() || !msg.contains("id")) continue;
        const std::string reply = answer(msg).dump() + "\n";
        std::fwrite(reply.data(), 1, reply.size(), stdout);
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    auto dir = app_dir();
    if (!dir) return 1;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--mcp") return serve(*dir);
    const std::string gate = "{\"enabled\":false,\"gui_pid\":" + std::to_string(vyre::platform::current_pid()) + "}";
    fs::create_directories(*dir);
    return vyre::platform::write_file_atomic(*dir / "mcp.json", gate) ? 0 : 1;
}
