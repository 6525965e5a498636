/*
 * Adds this program as an MCP server to the settings of Claude Desktop (JSON) or Codex (TOML), and
 * tells whether it is there already. install_mcp_server finds the client's file, reads it, has the
 * matching `..._config_with_server` function build the complete new text, makes a backup and only
 * then writes. Those two functions work on text alone and touch no files, so an error in them
 * leaves the disk as it was. Both remove the entry under the old server name and replace the one
 * under the current name.
 */
#include "ac/mcp/registration.hpp"

#include <cstdlib>
#include <sstream>

#include <toml++/toml.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "ac/core/json.hpp"
#include "ac/mcp/protocol.hpp"
#include "toml_statements.hpp"
#include "vyre/platform/fs.hpp"
#include "vyre/platform/paths.hpp"

namespace ac::mcp {
namespace fs = std::filesystem;

namespace {

// Unicode white space removed from the end.
void trim_end_unicode(std::string& s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    int32_t e = static_cast<int32_t>(s.size());
    while (e > 0) {
        int32_t i = e;
        UChar32 c;
        U8_PREV(p, 0, i, c);
        // U8_PREV gives a negative value for bytes that are not valid UTF-8. Trimming stops there,
        // so broken bytes are kept; `e` moves back only once the character is known to be white
        // space.
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        e = i;
    }
    s.resize(static_cast<std::size_t>(e));
}

bool blank_unicode(std::string_view text) {
    std::string s(text);
    trim_end_unicode(s);
    return s.empty();
}

// codex_config_with_server reads this text back and mcp_client_status searches for its header and
// quoted path, so a change of form here has to be made there too.
std::string codex_table(const fs::path& exe) {
    return "[mcp_servers." + std::string(kServerName) + "]\ncommand = " + toml_quote_path(exe.string()) +
           "\nargs = [\"--mcp\"]\n";
}

// Paths compared component by component, '/' and '\' both separators, repeats ignored.
bool same_path(std::string_view a, std::string_view b) {
    // `C:\Apps\\x.exe` and `C:/Apps/x.exe` both give C:, Apps, x.exe and are equal. Upper and
    // lower case count as different.
    auto parts = [](std::string_view s) {
        std::vector<std::string> out;
        std::string cur;
        bool rooted = !s.empty() && (s[0] == '/' || s[0] == '\\');
        for (char c : s) {
            if (c == '/' || c == '\\') {
                if (!cur.empty()) out.push_back(std::move(cur));
                cur.clear();
            } else {
                cur.push_back(c);
            }
        }
        if (!cur.empty()) out.push_back(std::move(cur));
        // Keeps `/a/b` apart from the relative `a/b`, which would otherwise have the same parts.
        if (rooted) out.insert(out.begin(), "/");
        return out;
    };
    return parts(a) == parts(b);
}

// Drops the reason of a failure, which is enough for the status; install_mcp_server reads the file
// itself because it has to report the error.
std::optional<std::string> read_text(const fs::path& file) {
    auto text = vyre::platform::read_file(file);
    if (!text) return std::nullopt;
    return *text;
}

} // namespace

const char* mcp_client_name(McpClient c) { return c == McpClient::ClaudeDesktop ? "claude_desktop" : "codex"; }

std::optional<fs::path> mcp_client_config_path(McpClient c) {
    if (c == McpClient::ClaudeDesktop) {
        auto roaming = vyre::platform::roaming_app_data_dir();
        if (!roaming) return std::nullopt;
        return *roaming / "Claude" / "claude_desktop_config.json";
    }
    auto home = vyre::platform::home_dir();
    if (!home) return std::nullopt;
    return *home / ".codex" / "config.toml";
}

std::string toml_quote_path(std::string_view path) {
    // A TOML literal string in single quotes takes backslashes as they are but cannot hold a
    // single quote. Only such a path needs the double-quoted form with escapes: C:\it's\a.exe
    // becomes "C:\\it's\\a.exe".
    if (path.find('\'') == std::string_view::npos) return "'" + std::string(path) + "'";
    std::string out = "\"";
    for (char c : path) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else out.push_back(c);
    }
    return out + "\"";
}

bool is_mcp_server_section(std::string_view line, std::string_view name) {
    const std::string head = "[mcp_servers." + std::string(name);
    // The closing bracket or the dot has to follow the name at once. Sub-tables such as `.env`
    // belong to the server, while a server whose name merely starts with ours does not.
    return line == head + "]" || line.starts_with(head + ".");
}

McpClientStatus mcp_client_status(McpClient c, const fs::path& exe) {
    McpClientStatus st{c, mcp_client_config_path(c)};
    if (!st.config_path) return st;
    std::error_code ec;
    // Looks for the client's folder and not for the file, so a client that has not written its
    // settings yet is still detected.
    st.detected = fs::is_directory(st.config_path->parent_path(), ec);
    // A missing or unreadable file counts as empty text, which leaves `configured` false in both
    // branches.
    const std::string text = read_text(*st.config_path).value_or("");
    if (c == McpClient::Codex) {
        st.configured = text.find("[mcp_servers." + std::string(kServerName) + "]") != std::string::npos &&
                        text.find(toml_quote_path(exe.string())) != std::string::npos;
    } else if (!core::json_too_deep(text)) {
        auto doc = json::parse(text, nullptr, false);
        const json::json_pointer ptr("/mcpServers/" + std::string(kServerName) + "/command");
        // The type is checked before the value is read, as the file may hold something else under
        // this name. An entry that starts another copy of the program, at a different path, does
        // not count as configured.
        if (!doc.is_discarded() && doc.contains(ptr) && doc[ptr].is_string())
            st.configured = same_path(doc[ptr].get<std::string>(), exe.string());
    }
    return st;
}

std::expected<std::string, std::string> codex_config_with_server(std::string_view old_text, const fs::path& exe) {
    auto invalid = [](const std::string& why) {
        return std::unexpected("config.toml is not valid TOML (" + why + "); fix or remove it first.");
    };
    // The document is read by the TOML library, then edited statement by statement: a table header,
    // a key with its value (over as many lines as its value takes), a comment or blank line. So a
    // header with a note after it, a dotted key that names our server, or a multi-line string that
    // holds a line looking like our table are all seen for what they are, and every other byte of
    // the player's file stays.
    toml::table doc;
    if (!blank_unicode(old_text)) {
        try {
            doc = toml::parse(old_text);
        } catch (const toml::parse_error& e) {
            return invalid(std::string(e.description()));
        }
    }
    // An inline table passes here, as it is a table too, and is rewritten further down. An array
    // of tables is refused.
    if (const toml::node* servers = doc.get("mcp_servers"); servers && !servers->is_table())
        return std::unexpected(std::string("`mcp_servers` in config.toml is not a table; fix or remove it first."));

    const auto ours = [](const std::vector<std::string>& key) {
        // The bare key `mcp_servers` has one part and is not ours; longer keys below our server,
        // such as its `env`, are.
        return key.size() >= 2 && key[0] == "mcp_servers" && (key[1] == kServerName || key[1] == kOldServerName);
    };
    std::string kept;
    // Servers of an inline `mcp_servers = { ... }`, written again as tables of their own so that ours
    // can join them.
    toml::table moved;
    // Stays true from a header of ours to the next header, so the keys, comments and blank lines
    // between them go with it.
    bool skipping = false;
    std::vector<std::string> table;
    for (const TomlStatement& st : toml_statements(old_text)) {
        bool drop = skipping;
        switch (st.kind) {
        case TomlStatement::Kind::Header:
        case TomlStatement::Kind::ArrayHeader:
            table = st.key;
            skipping = drop = ours(st.key);
            break;
        case TomlStatement::Kind::KeyValue: {
            // The key is joined to the table it stands in, so `[mcp_servers]` with a dotted key
            // below it and a full dotted key at the top of the file are judged alike.
            std::vector<std::string> full = table;
            full.insert(full.end(), st.key.begin(), st.key.end());
            if (ours(full)) drop = true;
            if (!drop && full == std::vector<std::string>{"mcp_servers"}) {
                if (const toml::table* inline_servers = doc["mcp_servers"].as_table()) {
                    moved = *inline_servers;
                    // An inline table is closed and cannot be extended by a later
                    // `[mcp_servers.x]` header. The mark is cleared here and on each server, or
                    // they would be printed inline again.
                    moved.is_inline(false);
                    moved.erase(kServerName);
                    moved.erase(kOldServerName);
                    for (auto&& [name, server] : moved)
                        if (auto* t = server.as_table()) t->is_inline(false);
                }
                // The inline statement goes, since its other servers now live in `moved` and
                // defining them twice would be invalid.
                drop = true;
            }
            break;
        }
        case TomlStatement::Kind::Other: break;
        }
        if (drop) continue;
        // Line by line, each ending in one line feed.
        std::string_view lines = old_text.substr(st.begin, st.end - st.begin);
        while (!lines.empty()) {
            std::size_t nl = lines.find('\n');
            std::string_view line = lines.substr(0, nl);
            // CRLF line ends become LF, and a last line without an end gets one, so text added
            // later starts on a line of its own.
            if (line.ends_with('\r')) line.remove_suffix(1);
            kept.append(line);
            kept.push_back('\n');
            lines.remove_prefix(nl == std::string_view::npos ? lines.size() : nl + 1);
        }
    }
    // Written after the kept text, because a table header takes in the keys that follow it; placed
    // earlier, it could capture keys of the player's own.
    if (!moved.empty()) {
        std::ostringstream tables;
        tables << toml::table{{"mcp_servers", moved}};
        kept += "\n" + tables.str() + "\n";
    }
    // Without this, each further install would add more blank lines ahead of our table.
    trim_end_unicode(kept);
    std::string text = kept;
    if (!text.empty()) text += "\n\n";
    text += codex_table(exe);

    // What Codex will read: our server exactly once, as written, and the old name gone.
    try {
        const toml::table result = toml::parse(text);
        const auto* command = result["mcp_servers"][kServerName]["command"].as_string();
        const auto* args = result["mcp_servers"][kServerName]["args"].as_array();
        // The path has to come back exactly as given, which also proves the quoting. A second
        // definition of our server that escaped the edit would already make the parser throw.
        if (!command || command->get() != exe.string() || !args || args->size() != 1 ||
            args->get(0)->value<std::string>() != "--mcp" || result["mcp_servers"][kOldServerName])
            return std::unexpected(std::string("config.toml could not be edited safely; fix or remove it first."));
    } catch (const toml::parse_error& e) {
        return invalid(std::string(e.description()));
    }
    return text;
}

std::expected<std::string, std::string> claude_config_with_server(std::string_view old_text, const fs::path& exe) {
    json doc = json::object();
    if (!blank_unicode(old_text)) {
        if (core::json_too_deep(old_text))
            return std::unexpected("claude_desktop_config.json is not valid JSON (" + core::json_too_deep_text() +
                                   "); fix or remove it first.");
        // Numbers stay as the player's file wrote them, however many digits they have.
        auto parsed = core::parse_json_keeping_numbers(old_text);
        if (!parsed)
            return std::unexpected("claude_desktop_config.json is not valid JSON (" + parsed.error() +
                                   "); fix or remove it first.");
        doc = std::move(*parsed);
        if (!doc.is_object()) return std::unexpected(std::string("claude_desktop_config.json must contain a JSON object."));
    }
    auto found = doc.find("mcpServers");
    // A file without `mcpServers` gets an empty one. One that is present but not an object, even
    // null, is refused rather than overwritten.
    if (found == doc.end()) found = doc.emplace("mcpServers", json::object()).first;
    if (!found->is_object())
        return std::unexpected(std::string("`mcpServers` in claude_desktop_config.json is not an object."));
    json& servers = *found;
    servers.erase(std::string(kOldServerName));
    // The entry is replaced as a whole, so extra keys a player added to it, such as `env`, do not
    // survive a new install.
    servers[std::string(kServerName)] = json{{"command", exe.string()}, {"args", json::array({"--mcp"})}};
    return core::dump_json(doc, core::JsonStyle::Pretty);
}

std::expected<fs::path, std::string> install_mcp_server(McpClient c, const fs::path& exe) {
    auto file = mcp_client_config_path(c);
    if (!file) return std::unexpected(std::string("Could not find your user folder."));
    std::string old_text;
    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // present. It then has to pass the reading below instead of being replaced as if no file were
    // there.
    if (fs::exists(fs::symlink_status(*file, ec)) || fs::exists(*file, ec)) {
        // A file made read-only is the player's (or the client's) choice: never replaced behind it.
        if (vyre::platform::is_read_only_file(*file))
            return std::unexpected(file->filename().string() + " is read-only, so it was left as it is. Make it writable and try again.");
        auto text = vyre::platform::read_file(*file);
        if (!text) return std::unexpected(text.error()); // never replaced unread
        if (!core::is_valid_utf8(*text))
            return std::unexpected(file->filename().string() + " is not UTF-8 text; fix or remove it first.");
        old_text = std::move(*text);
    }
    // The new text is complete before the first change on disk. A missing file goes in as empty
    // text and gives a file with our server alone.
    auto text = c == McpClient::Codex ? codex_config_with_server(old_text, exe) : claude_config_with_server(old_text, exe);
    if (!text) return std::unexpected(text.error());
    fs::create_directories(file->parent_path(), ec);
    if (ec) return std::unexpected(vyre::platform::os_error_text(ec));
    // Made once: a backup that exists is kept, so later installs do not replace the earlier
    // contents with a file that already has our server. An empty or missing file gets no backup,
    // and a failed backup stops the install before the settings are written.
    fs::path backup = *file;
    backup += ".vizido.bak";
    // The backup holds what the file held (often API keys in `env`): readable by the player alone.
    if (!old_text.empty() && !fs::exists(fs::symlink_status(backup, ec)))
        if (auto w = vyre::platform::write_file_atomic(backup, old_text, 0600); !w) return std::unexpected(w.error());
    if (auto w = vyre::platform::write_file_atomic(*file, *text); !w) return std::unexpected(w.error());
    return *file;
}

std::string claude_code_command(const fs::path& exe) {
    // The bare `--` ends the options of `claude` itself, so that `--mcp` goes to our program. The
    // quotes keep a path with spaces in one piece.
    return "claude mcp add " + std::string(kServerName) + " --scope user -- \"" + exe.string() + "\" --mcp";
}

} // namespace ac::mcp
