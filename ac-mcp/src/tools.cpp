// The dispatcher, the argument rules and the helpers every tool shares; the status tools.
#include "ac/mcp/tools.hpp"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>

#include "ac/core/backups.hpp"
#include "ac/core/cars.hpp"
#include "ac/core/csp/modules.hpp"
#include "ac/core/error.hpp"
#include "ac/core/ini.hpp"
#include "ac/core/root.hpp"
#include "ac/core/settings/profiles.hpp"
#include "ac/core/tracks.hpp"
#include "vyre/platform/process.hpp"

namespace ac::mcp {
namespace fs = std::filesystem;

namespace {

using Tool = std::function<ToolOutcome(const ToolContext&, const json&)>;


// Maps each tool name to its function. std::less<> allows lookup by string_view without building a
// string.
const std::map<std::string, Tool, std::less<>>& tools() {
    // Built on the first call and kept for the life of the program; C++ guarantees that concurrent
    // first calls build it once.
    static const std::map<std::string, Tool, std::less<>> t = {
        {"get_status", tool_get_status},
        {"get_last_fps", tool_get_last_fps},
        {"get_progress", tool_get_progress},
        {"get_car_profiles", tool_get_car_profiles},
        {"save_car_profile", tool_save_car_profile},
        {"delete_car_profile", tool_delete_car_profile},
        {"list_settings_pages", tool_list_settings_pages},
        {"get_settings", tool_get_settings},
        {"search_settings", tool_search_settings},
        {"set_settings", tool_set_settings},
        {"apply_graphics_profile", tool_apply_graphics_profile},
        {"restore_original_settings", tool_restore_original_settings},
        {"get_controls", tool_get_controls},
        {"update_controls", tool_update_controls},
        {"get_session_setup", tool_get_session_setup},
        {"update_session_setup", tool_update_session_setup},
        {"list_controls_presets", tool_list_controls_presets},
        {"apply_controls_preset", tool_apply_controls_preset},
        {"list_cars", tool_list_cars},
        {"list_tracks", tool_list_tracks},
    };
    return t;
}

// Gives a pointer into `args`, valid as long as `args` is, or null when the key is absent or
// `args` is not an object. The readers below can so treat both cases alike.
const json* member(const json& args, const char* key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
}

bool game_running(const ToolContext& ctx) {
    // A check supplied by the context replaces the process lookup entirely, so a caller can decide
    // the answer without the game installed.
    if (ctx.game_running) return ctx.game_running();
    return !vyre::platform::find_process_ids("acs.exe").empty() || !vyre::platform::find_process_ids("acs_pro.exe").empty();
}

bool has_entries(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // A default-built iterator is the end marker, so an empty folder compares equal to it. A
    // folder that is missing or can't be opened sets `ec` and counts as empty instead of throwing.
    return !ec && it != fs::directory_iterator();
}

} // namespace

// An unknown name is an ordinary error result; the tools check their own arguments, so nothing
// about `args` is tested here.
ToolOutcome call_tool(const ToolContext& ctx, std::string_view name, const json& args) {
    auto it = tools().find(name);
    if (it == tools().end()) return std::unexpected("Unknown tool: " + std::string(name));
    return it->second(ctx, args);
}

std::optional<std::string> text_arg(const json& args, const char* key) {
    const json* m = member(args, key);
    if (m && m->is_string()) return m->get<std::string>();
    return std::nullopt;
}

// No value covers both a missing key and a wrong type, such as 1 or "true", and leaves the default
// to the caller.
std::optional<bool> flag_arg(const json& args, const char* key) {
    const json* m = member(args, key);
    if (m && m->is_boolean()) return m->get<bool>();
    return std::nullopt;
}

std::size_t limit_arg(const json& args, const char* key, std::size_t min, std::size_t max, std::size_t fallback) {
    const json* m = member(args, key);
    // Parsed JSON integers without a minus sign are held as unsigned. A json value built in C++
    // from a signed int is not, and would get the fallback too.
    if (!m || !m->is_number_unsigned()) {
        // A negative integer, a fraction or a text gives the default.
        return fallback;
    }
    // Out-of-range values are pulled to the nearest bound: with 1 to 100, 0 gives 1 and 500 gives
    // 100. Comparing in 64 bits before the cast keeps a huge number from being cut to a small one
    // where size_t is narrower.
    const auto v = m->get<std::uint64_t>();
    if (v < min) return min;
    if (v > max) return max;
    return static_cast<std::size_t>(v);
}

// The common gate for tools that read or write settings: both folders must be known. The game
// folder is tested first, so its message is the one shown when both are missing.
std::expected<core::EditPaths, std::string> context_edit_paths(const ToolContext& ctx) {
    if (!ctx.root) return std::unexpected(std::string(kNoGameFolder));
    if (!ctx.docs) return std::unexpected(std::string("Documents\\Assetto Corsa folder not found."));
    return core::EditPaths{*ctx.root, *ctx.docs, ctx.backups};
}

std::string change_notice(const ToolContext& ctx, bool controls) {
    bool live = false;
    if (controls && ctx.root) {
        std::error_code ec;
        // Live reload is judged by the app's script being present. With the error-code overload a
        // failed lookup reads as absent instead of throwing.
        live = fs::is_regular_file(*ctx.root / "apps" / "lua" / "vyre_assist" / "vyre_assist.lua", ec);
    }
    // Tested before `live`, because an installed app can't apply anything while the game is
    // closed.
    if (!game_running(ctx)) return "Changes apply the next time the game starts.";
    if (live) return "The game is running: these control changes were applied live (Vyre Assist reloads controls.ini).";
    return "The game is running: changes apply the next time it starts.";
}

std::string message_number(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    // Fixed notation has no exponent, so extremes get long: 1e300 takes 301 characters and the
    // largest double 309. The buffer has room for these and for the smallest fractions.
    char buf[400];
    // The shortest fixed-point text that reads back to the same double.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    // std::to_chars writes no terminator, so the end has to come from `r.ptr`.
    return std::string(buf, r.ptr);
}

ToolOutcome tool_get_status(const ToolContext& ctx, const json&) {
    // A missing game folder is reported as a normal answer with a null folder and a problem text,
    // so status still works when most other tools can't.
    if (!ctx.root) return json{{"ac_folder", nullptr}, {"problem", kNoGameFolder}};
    const fs::path& root = *ctx.root;
    json out = json::object();
    // A path's narrow string need not be UTF-8, which JSON text requires.
    out["ac_folder"] = core::to_valid_utf8(root.string());
    if (core::csp_installed(root)) {
        // Three outcomes: the version from the manifest, "installed" when the manifest can't be
        // read or names no version, and null in the other branch when the patch is absent.
        std::optional<std::string> version;
        if (auto doc = core::read_ini(core::csp_manifest_path(root))) version = core::ini_get(*doc, "VERSION", "SHADERS_PATCH");
        out["custom_shaders_patch"] = version ? *version : std::string("installed");
    } else {
        out["custom_shaders_patch"] = nullptr;
    }
    out["game_running"] = game_running(ctx);
    const core::CarScan cars = core::scan_cars(root);
    std::size_t drift = 0;
    for (const auto& c : cars.cars)
        if (c.drift) ++drift;
    out["cars"] = cars.cars.size();
    out["drift_cars"] = drift;
    out["tracks"] = core::scan_tracks(root).tracks.size();
    json controllers = json::array();
    for (const auto& c : list_connected_controllers()) controllers.push_back(c.name);
    out["connected_controllers"] = std::move(controllers);
    auto paths = context_edit_paths(ctx);
    // Without a documents folder there are no edit paths, and the answer is false rather than an
    // error.
    out["has_backups"] = paths && has_entries(paths->backups);
    return out;
}

ToolOutcome tool_list_settings_pages(const ToolContext&, const json&) {
    // These ids must agree with the list in settings_tools.cpp: tool_get_settings refuses a page
    // named only here.
    static const std::pair<const char*, const char*> kPages[] = {
        {"graphics", "Assetto Corsa video: resolution, quality, post-processing, FPS limit"},
        {"controls", "Input method, force feedback, gamepad and keyboard tuning"},
        {"audio", "Volume levels"},
        {"camera", "Field of view, cockpit camera, HUD helpers"},
        {"csp_drift", "Curated Custom Shaders Patch options that matter for drifting"},
        {"csp_perf", "Curated Custom Shaders Patch options that trade looks for FPS"},
        {"csp_all", "Every Custom Shaders Patch option (large; filter with `module` or use search_settings)"},
    };
    json pages = json::array();
    for (auto [id, contains] : kPages) pages.push_back(json{{"id", id}, {"contains", contains}});
    return json{{"pages", pages}};
}

ToolOutcome tool_apply_graphics_profile(const ToolContext& ctx, const json& args) {
    auto name = text_arg(args, "profile");
    std::optional<core::GraphicsProfile> profile;
    // Only these exact lower-case names reach the parser. A missing or other name leaves `profile`
    // empty and meets the single error below, before any path is looked up.
    if (name && (*name == "competitive" || *name == "balanced" || *name == "quality"))
        profile = core::parse_graphics_profile(*name);
    if (!profile) return std::unexpected(std::string("profile must be competitive, balanced or quality"));
    auto paths = context_edit_paths(ctx);
    if (!paths) return std::unexpected(paths.error());
    auto applied = core::apply_graphics_preset(*paths, *profile);
    if (!applied) return std::unexpected(applied.error());
    // Passes false because this isn't a controls change, so the note never claims a live reload.
    return json{{"applied", *applied}, {"note", change_notice(ctx, false)}};
}

ToolOutcome tool_restore_original_settings(const ToolContext& ctx, const json& args) {
    const json* confirm = member(args, "confirm");
    // Only the JSON boolean true will do; "true" or 1 is refused. The test comes first, so an
    // unconfirmed call touches no files.
    if (!confirm || !confirm->is_boolean() || !confirm->get<bool>())
        return std::unexpected(std::string("Pass confirm: true to restore."));
    auto paths = context_edit_paths(ctx);
    if (!paths) return std::unexpected(paths.error());
    auto restored = core::restore_backups(*paths);
    // restore_backups reports a structured error, which has to be turned into text to fit
    // ToolOutcome.
    if (!restored) return std::unexpected(core::fmt_core_error(restored.error()));
    return json{{"restored_files", *restored}};
}

} // namespace ac::mcp
