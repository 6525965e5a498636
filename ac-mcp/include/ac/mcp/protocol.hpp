#pragma once
// The assistant server's protocol: JSON-RPC 2.0, one message (or batch) per line of standard input,
// one reply line per request or batch. Every object written is sorted by key at every depth and
// compact. Tool calls go to `call_tool` (tools.hpp).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ac::mcp {

using json = nlohmann::json; // objects sorted by key, as every reply is written

// The folders every tool call receives, fixed when the server starts.
struct ToolContext {
    std::filesystem::path app_dir;               // the application data folder
    std::filesystem::path backups;               // `backups` in it
    std::optional<std::filesystem::path> root;   // the game folder
    std::optional<std::filesystem::path> docs;   // Documents/Assetto Corsa
    // Whether the game runs; unset: a process acs.exe or acs_pro.exe runs on the system. (A test
    // answers itself, since other tests on the machine may run a fake game.)
    std::function<bool()> game_running;
};

// The context of an application data folder: the game folder from its settings.json (when that
// names a valid one), else the one found through Steam; never stored.
ToolContext settle_tool_context(const std::filesystem::path& app_dir);

inline constexpr std::string_view kProtocolVersion = "2025-06-18";

// The longest line read as a message: far beyond any request, and a bound on the memory one line
// can take. A longer line is answered -32700 with line_too_long_text and skipped.
inline constexpr std::size_t kMaxLineBytes = 1u << 20;
// "the line is longer than 1 MiB (1048576 bytes)"
std::string line_too_long_text();
// The reply line to a line longer than kMaxLineBytes.
std::string line_too_long_reply();

json jsonrpc_error_response(const json& id, long long code, const std::string& message);

// One request (any JSON value) -> its reply, or none (a notification, a value that is no object).
std::optional<json> handle_jsonrpc_request(const ToolContext& ctx, const json& request);

// One request -> its reply or none; `handle_jsonrpc_request` in the server, another in tests.
using RequestHandler = std::optional<json> (*)(const ToolContext& ctx, const json& request);

// One line as read (its line end removed) -> the reply line's text (without a line feed), or none.
// Blank lines (Unicode white space only) give none; a batch gives the array of its replies, none
// when no element is answered; a line that is not one JSON text (a NUL byte anywhere included)
// gives a -32700 reply. An id is echoed as it was written, whatever its digits.
template <class Handler>
std::optional<std::string> handle_line(const ToolContext& ctx, std::string_view line, const Handler& handler);
std::optional<std::string> handle_line(const ToolContext& ctx, std::string_view line);

namespace detail {
bool blank_line(std::string_view line);
bool too_deep(std::string_view line);
std::string dump(const json& value);
std::string too_deep_text();
// The ids of a message (one, or one per batch element) that are numbers beyond 64-bit integers, as
// written: their replies carry them back unchanged.
void keep_written_ids(std::string_view line, const json& message, json& reply);
} // namespace detail

template <class Handler>
std::optional<std::string> handle_line(const ToolContext& ctx, std::string_view line, const Handler& handler) {
    if (detail::blank_line(line)) return std::nullopt;
    std::optional<json> reply;
    if (line.find('\0') != std::string_view::npos) {
        // Not JSON: a reader that stops at the NUL would take the text before it for the message.
        reply = jsonrpc_error_response(nullptr, -32700, "parse error: the line holds a NUL byte");
    } else if (line.size() > kMaxLineBytes) {
        reply = jsonrpc_error_response(nullptr, -32700, "parse error: " + line_too_long_text());
    } else if (detail::too_deep(line)) {
        // Refused before a value is built: lines nested deeper than any request needs.
        reply = jsonrpc_error_response(nullptr, -32700, "parse error: " + detail::too_deep_text());
    } else {
        json message;
        try {
            message = json::parse(line);
        } catch (const json::exception& e) {
            reply = jsonrpc_error_response(nullptr, -32700, std::string("parse error: ") + e.what());
        }
        if (!reply) {
            if (message.is_array()) {
                json replies = json::array();
                for (const json& element : message)
                    if (auto r = handler(ctx, element)) replies.push_back(std::move(*r));
                if (!replies.empty()) reply = std::move(replies);
            } else {
                reply = handler(ctx, message);
            }
            if (reply) detail::keep_written_ids(line, message, *reply);
        }
    }
    if (!reply) return std::nullopt;
    return detail::dump(*reply);
}

} // namespace ac::mcp
