#pragma once
// Registering the assistant server in the assistant clients' configuration files: Claude Desktop's
// JSON and Codex's TOML. The edits keep everything else in the file; the server's old name's entry
// goes too.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ac::mcp {

inline constexpr std::string_view kServerName = "vyre-content-manager";
inline constexpr std::string_view kOldServerName = "marrow-glintex";

enum class McpClient { ClaudeDesktop, Codex };
const char* mcp_client_name(McpClient c);

// The client's configuration file; none when its known folder cannot be found.
std::optional<std::filesystem::path> mcp_client_config_path(McpClient c);

struct McpClientStatus {
    McpClient client;
    std::optional<std::filesystem::path> config_path;
    bool detected = false;   // its configuration folder exists
    bool configured = false; // the file registers this executable already
};
McpClientStatus mcp_client_status(McpClient c, const std::filesystem::path& exe);

// The executable as a TOML string: between single quotes, or a basic string when it holds one.
std::string toml_quote_path(std::string_view path);
// True for "[mcp_servers.<name>]" and its sub-tables "[mcp_servers.<name>.…".
bool is_mcp_server_section(std::string_view trimmed_line, std::string_view name);

// The configuration file's new text with the server registered, from its old text (empty when the
// file is missing); the message when the old text cannot be edited safely.
std::expected<std::string, std::string> codex_config_with_server(std::string_view old_text, const std::filesystem::path& exe);
std::expected<std::string, std::string> claude_config_with_server(std::string_view old_text, const std::filesystem::path& exe);

// Registers the server in the client's file: a backup beside it (once), then the new text. The
// file's path, or the message.
std::expected<std::filesystem::path, std::string> install_mcp_server(McpClient c, const std::filesystem::path& exe);

// "claude mcp add vyre-content-manager --scope user -- "<exe>" --mcp"
std::string claude_code_command(const std::filesystem::path& exe);

} // namespace ac::mcp
