#include "app/mcp_stdio.hpp"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <stdio.h>

#include "ac/core/json.hpp"
#include "ac/core/root.hpp"
#include "app/settings.hpp"
#include "vyre/platform/fs.hpp"
#include "vyre/platform/paths.hpp"
#include "vyre/platform/process.hpp"

namespace app {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The length of the Unicode White_Space character at the start (or, with `back`, the end) of `s`,
// or 0.
size_t white_space_len(std::string_view s, bool back) {
    static constexpr std::string_view kSpaces[] = {
        "\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
        "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
        "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
        "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
    };
    for (auto sp : kSpaces) {
        if (back ? s.ends_with(sp) : s.starts_with(sp)) return sp.size();
    }
    return 0;
}

std::string_view trim_white_space(std::string_view s) {
    while (size_t n = white_space_len(s, false)) s.remove_prefix(n);
    while (size_t n = white_space_len(s, true)) s.remove_suffix(n);
    return s;
}

bool write_line(std::FILE* out, const json& reply) {
    std::string text = ac::core::dump_json(reply);
    text.push_back('\n');
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) return false;
    return std::fflush(out) == 0;
}

// Until the assistant server itself exists, every request is answered "method not found".
std::optional<json> handle_jsonrpc_request(const McpContext&, const json& message) {
    if (message.is_object() && !message.contains("id")) return std::nullopt; // a notification
    json id = message.is_object() ? message["id"] : json(nullptr);
    std::string method = message.is_object() && message.contains("method") && message["method"].is_string()
                             ? message["method"].get<std::string>()
                             : std::string();
    return jsonrpc_error_response(id, -32601, "method not found: " + method);
}

} // namespace

McpContext settle_mcp_context(const fs::path& app_dir) {
    McpContext ctx;
    ctx.backups = app_dir / "backups";
    std::optional<fs::path> root;
    if (auto text = vyre::platform::read_file(app_dir / "settings.json")) {
        auto v = ac::core::json_too_deep(*text) ? json(nullptr) : json::parse(*text, nullptr, false);
        if (v.is_object() && v.contains("ac_root") && v["ac_root"].is_string()) {
            fs::path stored = v["ac_root"].get<std::string>();
            if (ac::core::validate_game_root(stored)) root = ac::core::normalize_root(stored);
        }
    }
    if (!root) {
        if (auto found = ac::core::detect_game_root()) root = ac::core::normalize_root(*found);
    }
    ctx.root = root;
    if (auto docs = ac::core::ac_documents_dir()) ctx.docs = *docs;
    return ctx;
}

json jsonrpc_error_response(const json& id, long long code, const std::string& message) {
    return json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

void run_mcp_lines(std::FILE* in, std::FILE* out, const McpContext& ctx, const JsonRpcHandler& handler,
                   std::mutex* between_messages) {
    char* buf = nullptr;
    size_t cap = 0;
    for (;;) {
        ssize_t n = getline(&buf, &cap, in);
        if (n <= 0) break; // end of input or a read error
        std::string_view line(buf, static_cast<size_t>(n));
        if (!ac::core::is_valid_utf8(line)) break;
        if (line.ends_with('\n')) line.remove_suffix(1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = trim_white_space(line);
        if (line.empty()) continue;

        std::unique_lock<std::mutex> busy;
        if (between_messages) busy = std::unique_lock(*between_messages);
        std::optional<json> reply;
        // A message nested without end is refused before it is built: its id would be copied into
        // the reply, and copies of such values recurse.
        const bool too_deep = ac::core::json_too_deep(line);
        json message = too_deep ? json(json::value_t::discarded) : json::parse(line, nullptr, false);
        if (too_deep) {
            reply = jsonrpc_error_response(nullptr, -32700, "parse error: " + ac::core::json_too_deep_text());
        } else if (message.is_discarded()) {
            std::string why;
            try {
                (void)json::parse(line);
            } catch (const json::parse_error& e) {
                why = e.what();
            }
            reply = jsonrpc_error_response(nullptr, -32700, "parse error: " + why);
        } else if (message.is_array()) {
            json replies = json::array();
            for (const auto& element : message)
                if (auto r = handler(ctx, element)) replies.push_back(std::move(*r));
            if (!replies.empty()) reply = std::move(replies);
        } else {
            reply = handler(ctx, message);
        }
        if (reply && !write_line(out, *reply)) break;
    }
    std::free(buf);
}

void serve_mcp_stdio() {
    auto dir = app_data_dir();
    if (!dir || !mcp_gate_open(*dir)) return;

    // The watchdog ends the process once the switch is off, but only between two messages, so a
    // tool that is writing a file is never cut off halfway.
    static std::mutex between_messages;
    std::thread([dir = *dir] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            if (mcp_gate_open(dir)) continue;
            between_messages.lock();
            std::fflush(stdout);
            std::_Exit(0);
        }
    }).detach();

    const McpContext ctx = settle_mcp_context(*dir);
    run_mcp_lines(stdin, stdout, ctx, handle_jsonrpc_request, &between_messages);
}

} // namespace app
