// The command table: every command the front end can call, with its arguments (key, kind, whether
// it may be absent), where it runs, and its handler.
//
// Where a feature lives: logic that knows nothing of the application (file formats, protocols,
// catalogues) in its own `ac-*` library below app/ (ac-input, ac-telemetry, ac-install, ac-online,
// ac-music, ac-mcp, ac-discord; the game's own files in ac-core), tested without the dispatcher;
// its command handlers and state glue in `app/<feature>/`, a library of its own over the core
// (app/lib), with its tests beside it. The core names no feature; this table and features.cpp are
// the only places that name them all. A feature's own state is a record in a slot of the shared
// state (`call.state().feature<Record>()`); what several features share stays in AppState.
//
// How a feature plugs in its command:
//   0. Add its library to the DEPS of vyre_app (app/commands/CMakeLists.txt) and its folder to
//      app/CMakeLists.txt; connect what it offers the drive or the start-up in features.cpp.
//   1. Write one handler per command in the feature's own folder (app/launch/, app/update/, ...,
//      or app/lib/src/commands/ for the shell's own commands), declared in the feature's header:
//          app::Answer handle_<command>(app::Call& call);
//      It reads its arguments through `call` (already checked against the row below), reaches
//      the shared state through `call.state()`, the window through `call.window()`, events through
//      `call.ctx.emit(...)`, and answers a JSON value or a message (std::unexpected).
//   2. Include that header here and replace `not_available` in the command's row by the handler.
//      For a record argument, set the row's `check` to the feature's decoder so that a bad value
//      is refused before anything runs. Do not change names, kinds or where a command runs.
#include <array>

#include "app/command.hpp"
#include "app/command_table.hpp"
#include "app/discord/presence.hpp"
#include "app/mcp/commands.hpp"
#include "app/controls/car_profiles.hpp"
#include "app/controls/commands.hpp"
#include "app/controls/monitor.hpp"
#include "app/game_settings_commands.hpp"
#include "app/launch/commands.hpp"
#include "app/launch/drive.hpp"
#include "app/csp/commands.hpp"
#include "app/mods/commands.hpp"
#include "app/music/commands.hpp"
#include "app/music/prefs.hpp"
#include "app/online/commands.hpp"
#include "app/telemetry/autotune.hpp"
#include "app/telemetry/history_commands.hpp"
#include "app/shell_commands.hpp"
#include "app/update/commands.hpp"

namespace app {
namespace {

constexpr std::array<std::string_view, 3> kFixes{"vc2010", "vc2013", "direct_x"};
constexpr std::array<std::string_view, 3> kProfiles{"competitive", "balanced", "quality"};
constexpr std::array<std::string_view, 2> kMcpClients{"codex", "claude_desktop"};

// A list of [setting id, value] text pairs.
std::string check_text_pairs(const Json& v) {
    for (const auto& e : v) {
        if (!e.is_array()) return "invalid type: " + std::string(e.is_object() ? "a map" : "a value") +
                                  ", expected a tuple of size 2";
        if (e.size() != 2) return "invalid length " + std::to_string(e.size()) + ", expected a tuple of size 2";
        for (const auto& s : e)
            if (!s.is_string()) return "invalid type, expected a string";
    }
    return {};
}

std::string check_text_list(const Json& v) {
    for (const auto& e : v)
        if (!e.is_string()) return "invalid type, expected a string";
    return {};
}

using K = ArgKind;

ArgSpec str(std::string_view key) { return {key, K::String}; }
ArgSpec flag(std::string_view key) { return {key, K::Bool}; }
ArgSpec record(std::string_view key, std::string_view type, ArgCheck check = nullptr) {
    return {key, K::Record, false, {}, type, check};
}
ArgSpec list(std::string_view key, ArgCheck check = nullptr) { return {key, K::List, false, {}, {}, check}; }
template <std::size_t N>
ArgSpec variant(std::string_view key, const std::array<std::string_view, N>& values) {
    return {key, K::Variant, false, std::span<const std::string_view>(values)};
}

const std::vector<Command>& table() {
    static const std::vector<Command> t = {
        // Content and the game folder.
        {"scan", Runs::Pool, {}, handle_scan},
        {"status", Runs::Main, {}, handle_status},
        {"detect_root", Runs::Main, {}, handle_detect_root},
        {"set_root", Runs::Main, {str("path")}, handle_set_root},
        {"set_fullscreen", Runs::Main, {flag("fullscreen")}, handle_set_fullscreen},
        // Waits a moment for the system's opener to say whether it could open the folder.
        {"open_logs", Runs::Pool, {}, handle_open_logs},
        {"set_perf", Runs::Main, {record("perf", "PerfOptions", check_perf_options)}, handle_set_perf},
        // Self-update.
        {"update_check", Runs::Task, {}, update::handle_update_check},
        {"update_install", Runs::Task, {}, update::handle_update_install},
        // The drive.
        {"session_prefs_get", Runs::Main, {}, launch::handle_session_prefs_get},
        {"session_prefs_set", Runs::Main, {record("prefs", "SessionPrefs", launch::check_session_prefs)}, launch::handle_session_prefs_set},
        {"weathers", Runs::Main, {}, launch::handle_weathers},
        {"preflight", Runs::Pool, {}, launch::handle_preflight},
        {"apply_fix", Runs::Pool, {variant("fix", kFixes)}, launch::handle_apply_fix},
        {"start", Runs::Main, {record("session", "DriftSession", launch::check_drift_session)}, launch::handle_start},
        {"take_outcome", Runs::Main, {}, launch::handle_take_outcome},
        // Game settings.
        {"settings_page", Runs::Pool, {str("page")}, handle_settings_page},
        {"settings_set", Runs::Main, {list("values", check_text_pairs)}, handle_settings_set},
        {"settings_restore", Runs::Main, {}, handle_settings_restore},
        {"settings_profile", Runs::Main, {variant("profile", kProfiles)}, handle_settings_profile},
        {"settings_has_backups", Runs::Main, {}, handle_settings_has_backups},
        // Controls and car profiles.
        {"controls_get", Runs::Pool, {}, controls::handle_controls_get},
        {"controls_set", Runs::Main, {record("controls", "Controls", controls::check_controls)}, controls::handle_controls_set},
        {"controls_conflicts", Runs::Main, {}, controls::handle_controls_conflicts},
        {"controls_presets", Runs::Main, {}, controls::handle_controls_presets},
        {"controls_save_preset", Runs::Main, {str("name")}, controls::handle_controls_save_preset},
        {"controls_apply", Runs::Main, {str("path")}, controls::handle_controls_apply},
        {"input_watch", Runs::Main, {flag("on")}, controls::handle_input_watch},
        {"input_rescan", Runs::Main, {}, controls::handle_input_rescan},
        {"car_profiles", Runs::Main, {}, controls::handle_car_profiles},
        {"car_profile_save", Runs::Pool, {str("carId")}, controls::handle_car_profile_save},
        {"car_profile_delete", Runs::Main, {str("carId")}, controls::handle_car_profile_delete},
        {"assist_info", Runs::Main, {}, controls::handle_assist_info},
        {"assist_set", Runs::Main, {flag("enabled")}, controls::handle_assist_set},
        // Telemetry, FPS and history.
        {"history_list", Runs::Main, {}, telemetry::handle_history_list},
        {"history_delete", Runs::Main, {{"at", K::I64}}, telemetry::handle_history_delete},
        {"history_telemetry", Runs::Pool, {{"at", K::I64}}, telemetry::handle_history_telemetry},
        {"fps_info", Runs::Main, {}, telemetry::handle_fps_info},
        {"autotune_start", Runs::Main, {{"target", K::U32}}, telemetry::handle_autotune_start},
        {"take_autotune", Runs::Main, {}, telemetry::handle_take_autotune},
        {"autotune_revert", Runs::Main, {}, telemetry::handle_autotune_revert},
        // Content installation and Custom Shaders Patch.
        {"mod_scan", Runs::Pool, {list("paths", check_text_list)}, mods::handle_mod_scan},
        {"mod_install", Runs::Pool, {str("jobId"), list("choices", mods::check_mod_choices)}, mods::handle_mod_install},
        {"mod_cancel", Runs::Main, {str("jobId")}, mods::handle_mod_cancel},
        {"take_interrupted", Runs::Main, {}, mods::handle_take_interrupted},
        {"csp_check", Runs::Pool, {}, csp::handle_csp_check},
        {"csp_install", Runs::Pool, {str("version")}, csp::handle_csp_install},
        {"csp_cancel", Runs::Main, {}, csp::handle_csp_cancel},
        // Online servers.
        {"online_list", Runs::Pool, {flag("force")}, online::handle_online_list},
        {"online_ping", Runs::Pool, {list("targets", online::check_ping_targets)}, online::handle_online_ping},
        {"online_server", Runs::Pool,
         {{"ip", K::String, false, {}, {}, online::check_server_ip}, {"cport", K::U16}, {"extPort", K::U16, true}},
         online::handle_online_server},
        {"online_install", Runs::Pool, {list("items", online::check_content_requests)}, online::handle_online_install},
        {"online_join", Runs::Main, {record("join", "OnlineJoinRequest", online::check_online_join)}, online::handle_online_join},
        {"online_cancel", Runs::Main, {}, online::handle_online_cancel},
        // Music.
        {"spotify_info", Runs::Main, {}, music::handle_spotify_info},
        {"spotify_set_client_id", Runs::Main, {str("clientId")}, music::handle_spotify_set_client_id},
        {"spotify_login", Runs::Pool, {}, music::handle_spotify_login},
        {"spotify_cancel_login", Runs::Main, {}, music::handle_spotify_cancel_login},
        {"spotify_logout", Runs::Main, {}, music::handle_spotify_logout},
        {"spotify_devices", Runs::Pool, {}, music::handle_spotify_devices},
        {"spotify_player", Runs::Pool, {}, music::handle_spotify_player},
        {"spotify_playlists", Runs::Pool, {}, music::handle_spotify_playlists},
        {"spotify_control", Runs::Pool,
         {{"action", K::Object, false, {}, "internally tagged enum SpotifyAction", music::check_spotify_action}},
         music::handle_spotify_control},
        {"music_prefs_get", Runs::Main, {}, music::handle_music_prefs_get},
        {"music_prefs_set", Runs::Main,
         {str("kind"), str("id"), {"playlist", K::Record, true, {}, "PlaylistRef", music::check_playlist_ref}},
         music::handle_music_prefs_set},
        // The assistant server.
        {"mcp_info", Runs::Main, {}, mcp::handle_mcp_info},
        {"mcp_install", Runs::Main, {variant("client", kMcpClients)}, mcp::handle_mcp_install},
        {"mcp_status", Runs::Main, {}, mcp::handle_mcp_status},
        {"mcp_set_running", Runs::Pool, {flag("running")}, mcp::handle_mcp_set_running},
        // Discord presence.
        {"discord_info", Runs::Main, {}, discord::handle_discord_info},
        {"discord_set_prefs", Runs::Main, {record("prefs", "DiscordPrefs", check_discord_prefs)},
         discord::handle_discord_set_prefs},
        {"discord_view", Runs::Main, {record("view", "DiscordView", discord::check_discord_view)},
         discord::handle_discord_view},
        {"discord_open_invite", Runs::Main, {}, discord::handle_discord_open_invite},
    };
    return t;
}

} // namespace

std::span<const Command> command_table() { return table(); }

} // namespace app
