#pragma once
// The program's own settings (settings.json) and the assistant switch file (mcp.json), both in the
// application data folder.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace app {

struct PerfOptions {
    bool high_priority_game = true;
    bool idle_launcher = true;
    bool monitor_fps = true;
    bool record_telemetry = true;
    bool operator==(const PerfOptions&) const = default;
};

struct DiscordPrefs {
    bool enabled = true;
    bool show_in_menus = true;
    bool show_car = true;
    bool show_track = true;
    bool show_timer = true;
    bool show_buttons = true;
    bool operator==(const DiscordPrefs&) const = default;
};

struct Settings {
    std::optional<std::filesystem::path> ac_root{};
    PerfOptions perf{};
    bool fullscreen = true;
    DiscordPrefs discord{};
    bool keyboard_assist = true;
    bool operator==(const Settings&) const = default;
};

// The content of mcp.json.
struct Gate {
    bool enabled = false;
    std::uint32_t gui_pid = 0;
};

// The application data folder: the roaming application data folder joined with the identifier.
// Fails with a message when the known folder cannot be resolved.
std::expected<std::filesystem::path, std::string> app_data_dir();
std::optional<std::filesystem::path> settings_path();

// Decoding. Records are read from an object (unknown members skipped) or from their array form
// (members in order); the error texts say what was found and what was expected.
std::expected<PerfOptions, std::string> decode_perf_options(const nlohmann::ordered_json& v);
std::expected<DiscordPrefs, std::string> decode_discord_prefs(const nlohmann::ordered_json& v);
// The whole file's text: one JSON value, no byte-order mark, no repeated key.
std::expected<Settings, std::string> decode_settings(std::string_view text);

// The text of settings.json (pretty, two-space indent, no final line break). Fails when the game
// folder's path has no text form (not valid UTF-8).
std::expected<std::string, std::string> settings_json_text(const Settings& s);
nlohmann::ordered_json perf_json(const PerfOptions& p);
nlohmann::ordered_json discord_prefs_json(const DiscordPrefs& p);

// Reads settings.json; any problem gives the defaults.
Settings load_settings();
Settings load_settings_from(const std::filesystem::path& file);

// Writes settings.json whole (atomically). A file there that cannot be used as settings is first
// set aside as "settings.json.damaged-<unix seconds>", so a save never destroys what it could not
// read. Answers the failure text when the file could not be written.
std::expected<void, std::string> save_settings(const Settings& s);
std::expected<void, std::string> save_settings_to(const std::filesystem::path& file, const Settings& s);

// mcp.json.
std::string gate_json_text(const Gate& g);
std::optional<Gate> decode_gate(std::string_view text);
std::optional<Gate> read_mcp_gate(const std::filesystem::path& app_dir);
// Writes mcp.json with `enabled` and this process's id; failures are ignored.
void write_mcp_gate(bool enabled);
void write_mcp_gate_in(const std::filesystem::path& app_dir, bool enabled);
// True only when mcp.json says enabled, its gui_pid is alive and that process runs this program's
// executable (a reused process id of another program does not open it).
bool mcp_gate_open(const std::filesystem::path& app_dir);

struct McpProbe {
    std::uint32_t servers = 0; // other running processes of this executable
    bool gate_open = false;
};
McpProbe probe_mcp_servers();
// Running processes with this executable file name, this process left out.
std::uint32_t count_other_copies(std::string_view exe_name);

} // namespace app
