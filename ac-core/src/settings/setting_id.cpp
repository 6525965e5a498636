/*
 * Maps setting ids to a file, section and key, and reads the values behind them. An id is either
 * "ac:doc" or "ac:sys" followed by file, section and key, or "csp" followed by module, section and
 * key. SettingReader parses the id, loads the file once and looks up the value; CSP settings can
 * fall back to the defaults it was given.
 */
#include "ac/core/settings/setting_id.hpp"

#include "ac/core/backups.hpp"
#include "ac/core/ini.hpp"

#include <system_error>
#include <vector>

namespace ac::core {

namespace fs = std::filesystem;

namespace {

// Splits at ':' into at most `max` pieces; the last keeps any further colons.
std::vector<std::string_view> split_colons(std::string_view text, std::size_t max) {
    std::vector<std::string_view> pieces;
    // Stops one short of the limit to leave room for the rest. With a limit of 5,
    // "ac:doc:video:EFFECTS:SMOKE" is cut four times and "SMOKE" is pushed last.
    while (pieces.size() + 1 < max) {
        auto colon = text.find(':');
        if (colon == std::string_view::npos) break;
        pieces.push_back(text.substr(0, colon));
        text.remove_prefix(colon + 1);
    }
    pieces.push_back(text);
    return pieces;
}

// A file or module name that stays inside its folder.
bool is_plain_name(std::string_view name) {
    if (name.empty()) return false;
    for (unsigned char c : name) {
        // Refusing dots rules out ".." and also an extension, which is added later. The unsigned
        // type keeps bytes from 0x80 up out of the control range, so UTF-8 names pass.
        if (c == '\\' || c == '/' || c == '.' || c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

} // namespace

// The number of pieces decides the form, so a colon inside a key works for "ac" ids, but gives a
// "csp" id five pieces and gets it rejected. The section may be empty; the key may not.
std::optional<SettingTarget> parse_setting_id(const EditPaths& paths, std::string_view id) {
    auto pieces = split_colons(id, 5);
    if (pieces.size() == 5) {
        if (pieces[0] != "ac") return std::nullopt;
        const bool doc = pieces[1] == "doc";
        if (!doc && pieces[1] != "sys") return std::nullopt;
        if (!is_plain_name(pieces[2]) || pieces[4].empty()) return std::nullopt;
        std::string file(pieces[2]);
        GameFileSetting t;
        t.path = doc ? paths.docs / "cfg" / (file + ".ini") : paths.root / "system" / "cfg" / (file + ".ini");
        // The prefix keeps backups apart when both folders hold a file of the same name:
        // "ac:sys:assetto_corsa:LOG:SUPPRESS" gives "sys_assetto_corsa.ini".
        t.backup_name = (doc ? "doc_" : "sys_") + file + ".ini";
        t.section = std::string(pieces[3]);
        t.key = std::string(pieces[4]);
        return t;
    }
    if (pieces.size() == 4) {
        if (pieces[0] != "csp" || !is_plain_name(pieces[1]) || pieces[3].empty()) return std::nullopt;
        return CspSetting{std::string(pieces[1]), std::string(pieces[2]), std::string(pieces[3])};
    }
    return std::nullopt;
}

fs::path csp_setting_file(const EditPaths& paths, const std::string& module) {
    return csp_user_ini_path(paths.docs / "cfg", module);
}

std::string csp_backup_name(const std::string& module) { return "csp_" + module + ".ini"; }

fs::path setting_file(const EditPaths& paths, const SettingTarget& target) {
    if (const auto* g = std::get_if<GameFileSetting>(&target)) return g->path;
    return csp_setting_file(paths, std::get<CspSetting>(target).module);
}

std::string setting_backup_name(const SettingTarget& target) {
    if (const auto* g = std::get_if<GameFileSetting>(&target)) return g->backup_name;
    return csp_backup_name(std::get<CspSetting>(target).module);
}

// Removes one pair of matching outer quotes. A lone quote or a mismatched pair stays, as do quotes
// further in.
std::string unquoted_value(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"') && value.back() == value.front())
        return std::string(value.substr(1, value.size() - 2));
    return std::string(value);
}

// Gives a new value the quotes of the one it replaces: 5 over '3' becomes '5'. A shorter unquoted
// size is the sign of quotes; a value that brings its own is kept as it is.
std::string in_stored_form(std::string_view value, std::string_view stored) {
    if (unquoted_value(stored).size() == stored.size() || unquoted_value(value).size() != value.size())
        return std::string(value);
    return stored.front() + std::string(value) + stored.front();
}

// Makes a new reader for each call, so nothing is cached; for many ids, one shared SettingReader
// saves repeated file reads.
std::optional<std::string> read_setting_value(const EditPaths& paths, std::string_view id,
                                              const CspDefaults& defaults) {
    return SettingReader(paths, defaults).value(id);
}

std::optional<std::string> SettingReader::value(std::string_view id) {
    auto value = stored(id);
    if (value) *value = unquoted_value(*value);
    return value;
}

std::optional<std::string> SettingReader::stored(std::string_view id) {
    auto target = parse_setting_id(paths_, id);
    if (!target) return std::nullopt;
    const fs::path file = setting_file(paths_, *target);
    auto it = files_.find(file);
    if (it == files_.end()) {
        auto doc = read_ini(find_game_file(file));
        // A failed read is stored too, as an empty optional, so the file isn't tried again. This
        // reader therefore won't notice later changes on disk.
        it = files_.emplace(file, doc ? std::optional<IniDocument>(std::move(*doc)) : std::nullopt).first;
    }
    const std::optional<IniDocument>& doc = it->second;
    if (const auto* g = std::get_if<GameFileSetting>(&*target)) {
        // Game file settings have no defaults to fall back on, unlike CSP ones, for which a
        // missing file is no obstacle.
        if (!doc) return std::nullopt;
        return ini_get(*doc, g->section, g->key);
    }
    const auto& c = std::get<CspSetting>(*target);
    if (doc) {
        if (auto v = ini_get(*doc, c.section, c.key)) return v;
    }
    // Defaults are keyed by the full id, "csp:" included, not by the bare key.
    if (auto d = defaults_.find(std::string(id)); d != defaults_.end()) return d->second;
    return std::nullopt;
}

} // namespace ac::core
