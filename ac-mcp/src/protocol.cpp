/*
 * Answers the JSON-RPC messages of an MCP client. A line goes through handle_line, which passes
 * handle_jsonrpc_request along as the handler; that picks the answer by method name and wraps it
 * with the request's id. The tools work on the context that settle_tool_context builds: the app
 * folder, its backups, the game folder and the documents folder. A tool that fails still gives a
 * normal result marked `isError`, while an unknown method gives a JSON-RPC error. Ids that lose
 * their written form when read as floats are put back into the replies by keep_written_ids.
 */
#include "ac/mcp/protocol.hpp"

#include "ac/core/json.hpp"
#include "ac/core/root.hpp"
#include "ac/mcp/catalogue.hpp"
#include "ac/mcp/tools.hpp"
#include "vyre/platform/fs.hpp"
#include "vyre/platform/text.hpp"

namespace ac::mcp {
namespace fs = std::filesystem;

namespace {

constexpr const char* kInstructions =
    "Vyre Ridirad Aduvode manages Assetto Corsa settings for a drift-focused player. Typical flow: get_status, "
    "then search_settings or get_settings to find setting ids, then set_settings. Setting ids look like "
    "`ac:doc:video:VIDEO:VSYNC` (game) or `csp:<module>:<SECTION>:<KEY>` (Custom Shaders Patch). Values are "
    "strings: switches \"0\"/\"1\", ranges a number inside min..max (percent ranges are stored 0..1), choices one "
    "of the listed option values. The first change to each file is backed up; restore_original_settings undoes "
    "everything the launcher changed. Changes apply the next time the game starts. Prefer explaining what you "
    "change and why (FPS cost, drift feel).";

// The length of the Unicode white-space character at the start (or, with `back`, the end) of `s`.
std::size_t white_space_len(std::string_view s, bool back) {
    // Each entry is a whole UTF-8 sequence. Testing single bytes would go wrong, since 0xA0 or
    // 0x85 can also be the last byte of an ordinary character.
    static constexpr std::string_view kSpaces[] = {
        "\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
        "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
        "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
        "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
    };
    for (auto sp : kSpaces)
        if (back ? s.ends_with(sp) : s.starts_with(sp)) return sp.size();
    // Zero means "no white space here" and is what ends the loop in blank().
    return 0;
}

bool blank(std::string_view s) {
    while (std::size_t n = white_space_len(s, false)) s.remove_prefix(n);
    return s.empty();
}

json success(const json& id, json result) {
    return json{{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

json initialize_result(const json& params) {
    // The reply names the client's version only if it is one of the three below; another version,
    // a missing one or one that is not a string gets kProtocolVersion.
    std::string version(kProtocolVersion);
    if (params.is_object()) {
        auto it = params.find("protocolVersion");
        if (it != params.end() && it->is_string()) {
            const std::string asked = it->get<std::string>();
            if (asked == "2025-06-18" || asked == "2025-03-26" || asked == "2024-11-05") version = asked;
        }
    }
    return json{{"protocolVersion", version},
                {"capabilities", {{"tools", {{"listChanged", false}}}}},
                {"serverInfo", {{"name", "vyre-content-manager"}, {"title", "Vyre Ridirad Aduvode"}, {"version", "0.1.2"}}},
                {"instructions", kInstructions}};
}

json tool_result(const ToolContext& ctx, const json& params) {
    std::string name;
    // Missing arguments become an empty object, but given ones are passed on as they are, even
    // null or an array, so a tool has to check the type itself.
    json arguments = json::object();
    if (params.is_object()) {
        if (auto it = params.find("name"); it != params.end() && it->is_string()) name = it->get<std::string>();
        if (auto it = params.find("arguments"); it != params.end()) arguments = *it;
    }
    // A missing name, or one that is not a string, arrives here as an empty string and is left to
    // call_tool.
    auto outcome = call_tool(ctx, name, arguments);
    if (!outcome)
        return json{{"content", json::array({json{{"text", outcome.error()}, {"type", "text"}}})}, {"isError", true}};
    // MCP wants an object as structured content, so another value is wrapped: [1, 2] becomes
    // {"result": [1, 2]}. The text part keeps the outcome unwrapped.
    json structured = outcome->is_object() ? *outcome : json{{"result", *outcome}};
    return json{{"content", json::array({json{{"text", core::dump_json(*outcome)}, {"type", "text"}}})},
                {"isError", false},
                {"structuredContent", std::move(structured)}};
}

} // namespace

ToolContext settle_tool_context(const fs::path& app_dir) {
    ToolContext ctx;
    ctx.app_dir = app_dir;
    ctx.backups = app_dir / "backups";
    std::optional<fs::path> root;
    if (auto text = vyre::platform::read_file(app_dir / "settings.json")) {
        // The nesting is checked before the parser sees the text. The parser is told not to throw:
        // broken JSON gives a discarded value, which is not an object, so the stored folder is
        // skipped and detection runs.
        if (!core::json_too_deep(*text)) {
            auto v = json::parse(*text, nullptr, false);
            if (v.is_object() && v.contains("ac_root") && v["ac_root"].is_string()) {
                const fs::path stored = vyre::platform::utf8_path(v["ac_root"].get<std::string>());
                // A stored folder that no longer passes as a game folder is not used, so a moved
                // or removed game leads to detection instead of a dead path.
                if (core::validate_game_root(stored)) root = core::normalize_root(stored);
            }
        }
    }
    if (!root)
        if (auto found = core::detect_game_root()) root = core::normalize_root(*found);
    // May stay empty when neither way finds the game; tools that need the folder have to test for
    // it.
    ctx.root = root;
    if (auto docs = core::ac_documents_dir()) ctx.docs = *docs;
    return ctx;
}

json jsonrpc_error_response(const json& id, long long code, const std::string& message) {
    return json{{"error", {{"code", code}, {"message", message}}}, {"id", id}, {"jsonrpc", "2.0"}};
}

std::optional<json> handle_jsonrpc_request(const ToolContext& ctx, const json& request) {
    if (!request.is_object()) return std::nullopt;
    // Only the absence of `id` makes a notification. A request with `id: null` is carried out and
    // answered with a null id.
    auto id_it = request.find("id");
    if (id_it == request.end()) return std::nullopt; // a notification: nothing runs
    const json& id = *id_it;
    std::string method;
    // A missing method, or one that is not a string, stays empty, matches none of the names below
    // and ends as "method not found".
    if (auto it = request.find("method"); it != request.end() && it->is_string()) method = it->get<std::string>();
    // Null stands for missing params; initialize_result and tool_result look inside only when it
    // is an object.
    json params = nullptr;
    if (auto it = request.find("params"); it != request.end()) params = *it;

    if (method == "initialize") return success(id, initialize_result(params));
    if (method == "ping") return success(id, json::object());
    if (method == "tools/list") return success(id, json{{"tools", mcp_tool_catalogue()}});
    if (method == "tools/call") return success(id, tool_result(ctx, params));
    if (method == "prompts/list") return success(id, json{{"prompts", json::array()}});
    if (method == "resources/list") return success(id, json{{"resources", json::array()}});
    return jsonrpc_error_response(id, -32601, "method not found: " + method);
}

std::string line_too_long_text() {
    return "the line is longer than " + std::to_string(kMaxLineBytes >> 20) + " MiB (" + std::to_string(kMaxLineBytes) +
           " bytes)";
}

std::string line_too_long_reply() {
    // The id is null because the line was not read, so the id it may hold is unknown.
    return core::dump_json(jsonrpc_error_response(nullptr, -32700, "parse error: " + line_too_long_text()));
}

namespace detail {

void keep_written_ids(std::string_view line, const json& message, json& reply) {
    // Only ids the reader turned into floats (beyond 64-bit integers, or written with a fraction
    // or an exponent) can differ from what the client wrote.
    auto float_id = [](const json& m) {
        if (!m.is_object()) return false;
        auto it = m.find("id");
        return it != m.end() && it->is_number_float();
    };
    const bool batch = message.is_array();
    bool any = false;
    if (batch) {
        for (const json& e : message) any = any || float_id(e);
    } else {
        any = float_id(message);
    }
    // Leaves early in the usual case, so that the line is read a second time only when a float id
    // is present.
    if (!any) return;
    auto written = core::parse_json_keeping_numbers(line);
    if (!written) return;
    // Into a reply whose id is the same float the message's id was read as.
    auto carry = [](const json& read, const json& from, json& to) {
        // The three values belong together: `read` is the message as first parsed, `from` the same
        // message with its numbers kept as text, `to` its reply. For an id written as 1e2 the
        // reply holds the float 100.0, which is replaced by the text 1e2. The id is left alone if
        // the reply's id is not that same float, such as null in an error reply.
        auto id = from.is_object() ? from.find("id") : from.end();
        if (id == from.end() || !core::raw_number_text(*id) || !to.is_object() || !read.is_object()) return;
        auto slot = to.find("id");
        auto was = read.find("id");
        if (slot != to.end() && was != read.end() && slot->is_number_float() && *slot == *was) *slot = *id;
    };
    if (!batch) {
        carry(message, *written, reply);
        return;
    }
    // A batch's replies follow its answered elements in order.
    if (!reply.is_array() || !written->is_array()) return;
    // `r` moves only for elements that get a reply. In a batch of a request, a notification and a
    // request, the third element (k = 2) pairs with the second reply (r = 1).
    std::size_t r = 0;
    for (std::size_t k = 0; k < message.size() && r < reply.size(); ++k) {
        const json& m = message[k];
        if (!m.is_object() || !m.contains("id")) continue;
        carry(m, (*written)[k], reply[r++]);
    }
}

bool blank_line(std::string_view line) { return blank(line); }
bool too_deep(std::string_view line) { return core::json_too_deep(line); }
std::string dump(const json& value) { return core::dump_json(value); }
std::string too_deep_text() { return core::json_too_deep_text(); }

} // namespace detail

std::optional<std::string> handle_line(const ToolContext& ctx, std::string_view line) {
    // Requests that come as text are answered by the same function a caller can use directly with
    // parsed JSON.
    return handle_line(ctx, line, handle_jsonrpc_request);
}

} // namespace ac::mcp
