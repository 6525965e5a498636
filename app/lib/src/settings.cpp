/*
 * Reads and writes two small JSON files in the application data folder: the settings, and the
 * switch that lets the assistant server run. Decoders report the first problem they meet; the
 * settings loaders turn it into defaults, and the gate reader turns it into a closed gate. Saving
 * builds the JSON text first, moves aside an existing file that would not decode, then replaces
 * the file atomically. The gate file also carries its writer's process id, which is compared with
 * the running processes before the switch counts as on. Nothing is cached, so a later call sees
 * what another process has written.
 */
#include "app/settings.hpp"

#include <chrono>

#include <ac/core/json.hpp>

#include "app/args.hpp"
#include "app/version.hpp"
#include "vyre/platform/fs.hpp"
#include "vyre/platform/paths.hpp"
#include "vyre/platform/process.hpp"

namespace app {
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using nlohmann::ordered_json;

namespace {

// A byte order mark is itself valid UTF-8, so the validity check alone would let it through; both
// decoders test for it separately.
bool has_bom(std::string_view text) { return text.starts_with("\xEF\xBB\xBF"); }
} // namespace

std::expected<fs::path, std::string> app_data_dir() {
    auto base = vyre::platform::roaming_app_data_dir();
    // An empty base counts as missing, since joining onto it would give a path relative to the
    // working directory.
    if (!base || base->empty()) return std::unexpected(std::string("unknown path: the application data folder could not be located"));
    return *base / std::string(kIdentifier);
}

// Drops the reason for a failed lookup. save_settings calls app_data_dir itself because it has to
// report that reason.
std::optional<fs::path> settings_path() {
    auto dir = app_data_dir();
    if (!dir) return std::nullopt;
    return *dir / "settings.json";
}

std::expected<PerfOptions, std::string> decode_perf_options(const json& v) {
    auto rec = args::Record::open(v, "PerfOptions",
                                  {"high_priority_game", "idle_launcher", "monitor_fps", "record_telemetry"});
    if (!rec) return std::unexpected(rec.error());
    PerfOptions p;
    struct Field {
        std::string_view name;
        bool PerfOptions::*member;
        std::optional<bool> fallback;
    };
    // Each row ties a JSON name to the member it fills, so one loop decodes them all. The first
    // two rows supply no fallback; the last two read as true when absent.
    static constexpr Field fields[] = {
        {"high_priority_game", &PerfOptions::high_priority_game, std::nullopt},
        {"idle_launcher", &PerfOptions::idle_launcher, std::nullopt},
        {"monitor_fps", &PerfOptions::monitor_fps, true},
        {"record_telemetry", &PerfOptions::record_telemetry, true},
    };
    for (const auto& f : fields) {
        auto b = rec->boolean(f.name, f.fallback);
        if (!b) return std::unexpected(b.error());
        p.*f.member = *b;
    }
    return p;
}

std::expected<DiscordPrefs, std::string> decode_discord_prefs(const json& v) {
    auto rec = args::Record::open(v, "DiscordPrefs",
                                  {"enabled", "show_in_menus", "show_car", "show_track", "show_timer",
                                   "show_buttons"});
    if (!rec) return std::unexpected(rec.error());
    DiscordPrefs p;
    struct Field {
        std::string_view name;
        bool DiscordPrefs::*member;
    };
    static constexpr Field fields[] = {
        {"enabled", &DiscordPrefs::enabled},       {"show_in_menus", &DiscordPrefs::show_in_menus},
        {"show_car", &DiscordPrefs::show_car},     {"show_track", &DiscordPrefs::show_track},
        {"show_timer", &DiscordPrefs::show_timer}, {"show_buttons", &DiscordPrefs::show_buttons},
    };
    for (const auto& f : fields) {
        // With true as the fallback, an object holding only `show_car: false` leaves the other
        // five switches on.
        auto b = rec->boolean(f.name, true);
        if (!b) return std::unexpected(b.error());
        p.*f.member = *b;
    }
    return p;
}

std::expected<Settings, std::string> decode_settings(std::string_view text) {
    if (has_bom(text)) return std::unexpected(std::string("expected value at line 1 column 1"));
    if (!ac::core::is_valid_utf8(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    auto parsed = args::parse_noting_repeats(text);
    if (!parsed) return std::unexpected(parsed.error());
    // A repeated member counts where it is read: in the outer object, `perf` or `discord`.
    for (const auto& path : parsed->repeats) {
        if (path.size() == 1) return std::unexpected("duplicate field `" + path[0] + "`");
        // A repeated `monitor_fps` inside `perf` has the path {"perf", "monitor_fps"} and is
        // refused by its inner name. Repeats deeper down or under other keys pass this check.
        if (path.size() == 2 && (path[0] == "perf" || path[0] == "discord"))
            return std::unexpected("duplicate field `" + path[1] + "`");
    }
    // This refers into `parsed`, which must outlive every read below.
    const json& v = parsed->value;
    auto rec = args::Record::open(v, "Settings", {"ac_root", "perf", "fullscreen", "discord", "keyboard_assist"});
    if (!rec) return std::unexpected(rec.error());
    Settings s;
    // Absent and null both leave the folder unset, which matches the null that settings_json_text
    // writes for an unset one.
    if (const json* root = rec->find("ac_root"); root && !root->is_null()) {
        auto t = args::as_string(*root);
        if (!t) return std::unexpected(t.error());
        s.ac_root = fs::path(*t);
    }
    // An absent object keeps the defaults of Settings. Unlike `ac_root`, a null here still goes to
    // the decoder.
    if (const json* perf = rec->find("perf")) {
        auto p = decode_perf_options(*perf);
        if (!p) return std::unexpected(p.error());
        s.perf = *p;
    }
    if (const json* discord = rec->find("discord")) {
        auto d = decode_discord_prefs(*discord);
        if (!d) return std::unexpected(d.error());
        s.discord = *d;
    }
    auto fullscreen = rec->boolean("fullscreen", true);
    if (!fullscreen) return std::unexpected(fullscreen.error());
    s.fullscreen = *fullscreen;
    auto assist = rec->boolean("keyboard_assist", true);
    if (!assist) return std::unexpected(assist.error());
    s.keyboard_assist = *assist;
    return s;
}

// The keys must match the names in decode_perf_options, or a saved value would not be found on the
// next load. Ordered JSON keeps them in the order of these assignments.
ordered_json perf_json(const PerfOptions& p) {
    ordered_json o = ordered_json::object();
    o["high_priority_game"] = p.high_priority_game;
    o["idle_launcher"] = p.idle_launcher;
    o["monitor_fps"] = p.monitor_fps;
    o["record_telemetry"] = p.record_telemetry;
    return o;
}

ordered_json discord_prefs_json(const DiscordPrefs& p) {
    ordered_json o = ordered_json::object();
    o["enabled"] = p.enabled;
    o["show_in_menus"] = p.show_in_menus;
    o["show_car"] = p.show_car;
    o["show_track"] = p.show_track;
    o["show_timer"] = p.show_timer;
    o["show_buttons"] = p.show_buttons;
    return o;
}

std::expected<std::string, std::string> settings_json_text(const Settings& s) {
    ordered_json o = ordered_json::object();
    if (s.ac_root) {
        const std::string& text = s.ac_root->native();
        // A POSIX path may hold arbitrary bytes, but decode_settings refuses text that is not
        // UTF-8, so such a path fails the save here.
        if (!ac::core::is_valid_utf8(text))
            return std::unexpected(std::string("JSON error: path contains invalid UTF-8 characters"));
        o["ac_root"] = text;
    } else {
        o["ac_root"] = nullptr;
    }
    o["perf"] = perf_json(s.perf);
    o["fullscreen"] = s.fullscreen;
    o["discord"] = discord_prefs_json(s.discord);
    o["keyboard_assist"] = s.keyboard_assist;
    return ac::core::dump_json(o, ac::core::JsonStyle::Pretty);
}

// A missing, unreadable or undecodable file gives defaults, and the caller cannot tell which it
// was. The file stays untouched; only a later save moves it aside.
Settings load_settings_from(const fs::path& file) {
    auto bytes = vyre::platform::read_file(file);
    if (!bytes) return Settings{};
    auto s = decode_settings(*bytes);
    return s ? *s : Settings{};
}

Settings load_settings() {
    auto path = settings_path();
    if (!path) return Settings{};
    return load_settings_from(*path);
}

std::expected<void, std::string> save_settings_to(const fs::path& file, const Settings& s) {
    // Encoding comes first, so a value that cannot be written fails before the existing file is
    // touched.
    auto text = settings_json_text(s);
    if (!text) return std::unexpected(text.error());
    // A failed save names the file, so the player can tell what could not be written.
    auto failed = [&](const std::string& why) { return std::unexpected("I/O error at " + file.string() + ": " + why); };
    // Keep a file that cannot be read as settings instead of replacing it with these values.
    std::error_code ec;
    // With an error code this does not throw; a failed check reads as false and the write is
    // attempted directly.
    if (fs::is_regular_file(file, ec)) {
        auto old = vyre::platform::read_file(file);
        if (!old || !decode_settings(*old)) {
            // If the move fails the save stops, because going on would overwrite the contents
            // meant to be kept.
            if (auto moved = vyre::platform::set_aside_damaged(file); !moved) return failed(moved.error());
        }
    }
    if (auto written = vyre::platform::write_file_atomic(file, *text); !written) return failed(written.error());
    return {};
}

std::expected<void, std::string> save_settings(const Settings& s) {
    auto dir = app_data_dir();
    if (!dir) return std::unexpected(dir.error());
    return save_settings_to(*dir / "settings.json", s);
}

std::string gate_json_text(const Gate& g) {
    // A boolean and an unsigned number need no escaping, so plain joining gives valid JSON, such
    // as {"enabled":true,"gui_pid":4242}.
    return std::string("{\"enabled\":") + (g.enabled ? "true" : "false") +
           ",\"gui_pid\":" + std::to_string(g.gui_pid) + "}";
}

std::optional<Gate> decode_gate(std::string_view text) {
    if (has_bom(text) || !ac::core::is_valid_utf8(text)) return std::nullopt;
    auto parsed = args::parse_noting_repeats(text);
    if (!parsed) return std::nullopt;
    for (const auto& path : parsed->repeats)
        if (path.size() == 1) return std::nullopt;
    auto rec = args::Record::open(parsed->value, "Gate", {"enabled", "gui_pid"});
    if (!rec) return std::nullopt;
    auto enabled = rec->boolean("enabled", std::nullopt);
    const json* pid = rec->find("gui_pid");
    if (!enabled || !pid) return std::nullopt;
    // The range makes the cast below lossless: 4294967295 is accepted, 4294967296 is not. Zero
    // passes here and is turned down by mcp_gate_open.
    auto p = args::as_int(*pid, 0, 0xFFFFFFFFll, "u32");
    if (!p) return std::nullopt;
    return Gate{*enabled, static_cast<std::uint32_t>(*p)};
}

std::optional<Gate> read_mcp_gate(const fs::path& app_dir) {
    auto bytes = vyre::platform::read_file(app_dir / "mcp.json");
    if (!bytes) return std::nullopt;
    return decode_gate(*bytes);
}

void write_mcp_gate_in(const fs::path& app_dir, bool enabled) {
    // The id is recorded when closing the gate too. A failed write is dropped, so callers learn
    // nothing of it.
    Gate g{enabled, vyre::platform::current_pid()};
    (void)vyre::platform::write_file_atomic(app_dir / "mcp.json", gate_json_text(g));
}

void write_mcp_gate(bool enabled) {
    auto dir = app_data_dir();
    if (!dir) return;
    write_mcp_gate_in(*dir, enabled);
}

// The file is read anew on each call, which is how the once-a-second watchdog notices that the
// switch was turned off.
bool mcp_gate_open(const fs::path& app_dir) {
    auto g = read_mcp_gate(app_dir);
    if (!g || !g->enabled || g->gui_pid == 0) return false;
    // A guard against a reused process id: a window that died without closing the switch leaves
    // its id in the file, and another program may get that id later. Only a living process of
    // this program's own executable counts as the window (a renamed copy therefore never opens it).
    std::string exe = vyre::platform::current_exe_name();
    // Without a name of its own the process has nothing to compare, so the gate counts as closed.
    if (exe.empty()) return false;
    return vyre::platform::process_has_exe_name(g->gui_pid, exe);
}

McpProbe probe_mcp_servers() {
    McpProbe probe;
    // If the folder cannot be located, the gate keeps its default from McpProbe, and the copies
    // are still counted.
    if (auto dir = app_data_dir()) probe.gate_open = mcp_gate_open(*dir);
    probe.servers = count_other_copies(ac::core::to_valid_utf8(vyre::platform::current_exe_name()));
    return probe;
}

// Counts by executable name alone, whatever those processes are doing. With ids 100, 200 and 300
// found and 200 being this process, the result is 2.
std::uint32_t count_other_copies(std::string_view exe_name) {
    if (exe_name.empty()) return 0;
    std::uint32_t n = 0;
    auto self = vyre::platform::current_pid();
    for (auto pid : vyre::platform::find_process_ids(exe_name))
        if (pid != self) ++n;
    return n;
}

} // namespace app
