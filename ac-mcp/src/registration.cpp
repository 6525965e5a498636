#include "ac/mcp/registration.hpp"

#include <cstdlib>
#include <sstream>

#include <toml++/toml.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "ac/core/json.hpp"
#include "ac/mcp/protocol.hpp"
#include "vyre/platform/fs.hpp"
#include "vyre/platform/paths.hpp"
#include "vyre/platform/text.hpp"

namespace ac::mcp {
namespace fs = std::filesystem;

namespace {

std::string_view trim_ascii(std::string_view s) {
    const auto ws = " \t\r\n\v\f";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// Unicode white space removed from the end.
void trim_end_unicode(std::string& s) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    int32_t e = static_cast<int32_t>(s.size());
    while (e > 0) {
        int32_t i = e;
        UChar32 c;
        U8_PREV(p, 0, i, c);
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

std::string codex_table(const fs::path& exe) {
    return "[mcp_servers." + std::string(kServerName) + "]\ncommand = " + toml_quote_path(vyre::platform::path_utf8(exe)) +
           "\nargs = [\"--mcp\"]\n";
}

// Paths compared component by component, '/' and '\' both separators, repeats ignored.
bool same_path(std::string_view a, std::string_view b) {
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
        if (rooted) out.insert(out.begin(), "/");
        return out;
    };
    return parts(a) == parts(b);
}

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
    return line == head + "]" || line.starts_with(head + ".");
}

McpClientStatus mcp_client_status(McpClient c, const fs::path& exe) {
    McpClientStatus st{c, mcp_client_config_path(c)};
    if (!st.config_path) return st;
    std::error_code ec;
    st.detected = fs::is_directory(st.config_path->parent_path(), ec);
    const std::string text = read_text(*st.config_path).value_or("");
    if (c == McpClient::Codex) {
        st.configured = text.find("[mcp_servers." + std::string(kServerName) + "]") != std::string::npos &&
                        text.find(toml_quote_path(vyre::platform::path_utf8(exe))) != std::string::npos;
    } else if (!core::json_too_deep(text)) {
        auto doc = json::parse(text, nullptr, false);
        const json::json_pointer ptr("/mcpServers/" + std::string(kServerName) + "/command");
        if (!doc.is_discarded() && doc.contains(ptr) && doc[ptr].is_string())
            st.configured = same_path(doc[ptr].get<std::string>(), vyre::platform::path_utf8(exe));
    }
    return st;
}

std::expected<std::string, std::string> codex_config_with_server(std::string_view old_text, const fs::path& exe) {
    auto invalid = [](const std::string& why) {
        return std::unexpected("config.toml is not valid TOML (" + why + "); fix or remove it first.");
    };
    // A file Codex cannot read already is not ours to rewrite: the line filter could not be trusted.
    if (!blank_unicode(old_text)) {
        try {
            (void)toml::parse(old_text);
        } catch (const toml::parse_error& e) {
            return invalid(std::string(e.description()));
        }
    }
    std::string kept;
    bool skipping = false;
    std::size_t pos = 0;
    while (pos < old_text.size()) {
        std::size_t end = old_text.find('\n', pos);
        std::string_view line = old_text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? old_text.size() : end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        const std::string_view t = trim_ascii(line);
        if (!t.empty() && t.front() == '[')
            skipping = is_mcp_server_section(t, kServerName) || is_mcp_server_section(t, kOldServerName);
        if (!skipping) {
            kept.append(line);
            kept.push_back('\n');
        }
    }
    trim_end_unicode(kept);
    std::string text = kept;
    if (!text.empty()) text += "\n\n";
    text += codex_table(exe);
    try {
        (void)toml::parse(text);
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
        try {
            doc = json::parse(old_text);
        } catch (const json::exception& e) {
            return std::unexpected("claude_desktop_config.json is not valid JSON (" + std::string(e.what()) +
                                   "); fix or remove it first.");
        }
        if (!doc.is_object()) return std::unexpected(std::string("claude_desktop_config.json must contain a JSON object."));
    }
    json& servers = doc["mcpServers"];
    if (servers.is_null()) servers = json::object();
    if (!servers.is_object())
        return std::unexpected(std::string("`mcpServers` in claude_desktop_config.json is not an object."));
    servers.erase(std::string(kOldServerName));
    servers[std::string(kServerName)] = json{{"command", vyre::platform::path_utf8(exe)}, {"args", json::array({"--mcp"})}};
    return core::dump_json(doc, core::JsonStyle::Pretty);
}

std::expected<fs::path, std::string> install_mcp_server(McpClient c, const fs::path& exe) {
    auto file = mcp_client_config_path(c);
    if (!file) return std::unexpected(std::string("Could not find your user folder."));
    std::string old_text;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(*file, ec)) || fs::exists(*file, ec)) {
        auto text = vyre::platform::read_file(*file);
        if (!text) return std::unexpected(text.error()); // never replaced unread
        if (!core::is_valid_utf8(*text))
            return std::unexpected(vyre::platform::path_utf8(file->filename()) + " is not UTF-8 text; fix or remove it first.");
        old_text = std::move(*text);
    }
    auto text = c == McpClient::Codex ? codex_config_with_server(old_text, exe) : claude_config_with_server(old_text, exe);
    if (!text) return std::unexpected(text.error());
    fs::create_directories(file->parent_path(), ec);
    if (ec) return std::unexpected(vyre::platform::os_error_text(ec));
    fs::path backup = *file;
    backup += ".vizido.bak";
    if (!old_text.empty() && !fs::exists(fs::symlink_status(backup, ec)))
        if (auto w = vyre::platform::write_file_atomic(backup, old_text); !w) return std::unexpected(w.error());
    if (auto w = vyre::platform::write_file_atomic(*file, *text); !w) return std::unexpected(w.error());
    return *file;
}

std::string claude_code_command(const fs::path& exe) {
    return "claude mcp add " + std::string(kServerName) + " --scope user -- \"" + vyre::platform::path_utf8(exe) + "\" --mcp";
}

} // namespace ac::mcp
