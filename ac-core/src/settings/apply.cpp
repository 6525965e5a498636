/*
 * Writes a list of setting changes into the game's and the patch's INI files. A first pass
 * resolves and checks every pair and groups the changes by target file; a second pass backs up,
 * reads, edits and writes each file once. For patch files the result holds only what differs from
 * the defaults, so setting a value back to its default removes the key, and a file emptied that
 * way can be deleted. Files are handled one after another, so an error in the second pass ends the
 * call with the earlier files already written.
 */
#include "ac/core/settings/apply.hpp"

#include <map>
#include <optional>
#include <system_error>

#include "ac/core/backups.hpp"
#include "ac/core/csp/modules.hpp"
#include "ac/core/ini.hpp"

namespace ac::core {

namespace fs = std::filesystem;

namespace {

struct FileItem {
    std::string section;
    std::string key;
    std::string value;
};

// All changes bound for one file, in the order they were given, so when a key appears twice the
// later value wins.
struct FileBatch {
    std::string backup_name;
    std::string module; // empty for a game file
    bool csp = false;
    std::vector<FileItem> items;
};

// The loop variable is unsigned on purpose: with a signed char, the bytes of UTF-8 text such as
// "°" would be negative and count as control characters.
bool has_control(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// These characters delimit sections and keys in an INI file. Values go through has_control alone,
// so '=' is allowed in them.
bool is_writable_name(std::string_view s) {
    return !has_control(s) && s.find_first_of("=[]") == std::string_view::npos;
}

// The message refusing a pair whose text would break its file, or none.
std::optional<std::string> refuse_pair(const std::string& id, const std::string& section, const std::string& key,
                                       const std::string& value) {
    if (!is_writable_name(section) || !is_writable_name(key))
        return "invalid setting id " + id +
               ": a section or key name cannot hold '=', '[', ']', line breaks or control characters";
    if (has_control(value))
        return "invalid value for setting " + id + ": line breaks and control characters are not allowed";
    return std::nullopt;
}

// Sections without keys do not count, so a document of bare section headers is treated as empty.
bool has_any_key(const IniDocument& doc) {
    for (const auto& [name, section] : doc)
        if (!section.empty()) return true;
    return false;
}

} // namespace

std::expected<void, std::string> apply_setting_values(const EditPaths& paths, const SettingPairs& pairs) {
    // Nothing is read or written until every pair has been checked.
    std::map<fs::path, FileBatch> batches;
    for (const auto& [id, value] : pairs) {
        auto target = parse_setting_id(paths, id);
        if (!target) return std::unexpected("unknown setting id " + id);
        FileItem item;
        if (const auto* g = std::get_if<GameFileSetting>(&*target)) {
            item = {g->section, g->key, value};
        } else {
            // Anything that is not a game file setting must be a CspSetting here; std::get throws
            // for any other alternative.
            const auto& c = std::get<CspSetting>(*target);
            item = {c.section, c.key, value};
        }
        if (auto refusal = refuse_pair(id, item.section, item.key, value)) return std::unexpected(*refusal);
        // Pairs that share a file join one batch, and only the first of them fills in the backup
        // name and module.
        auto [it, created] = batches.try_emplace(setting_file(paths, *target));
        if (created) {
            it->second.backup_name = setting_backup_name(*target);
            if (const auto* c = std::get_if<CspSetting>(&*target)) {
                it->second.module = c->module;
                it->second.csp = true;
            }
        }
        it->second.items.push_back(std::move(item));
    }

    std::optional<CspDefaults> defaults; // loaded at the first patch item, once per call
    for (const auto& [path, batch] : batches) {
        const fs::path file = find_game_file(path);
        // The backup comes before both possible endings, the rewrite and the deletion, and its
        // failure stops the call before this file is changed.
        if (auto b = backup_file_once(paths.backups, file, batch.backup_name); !b) return std::unexpected(b.error().text());
        auto doc = read_ini(file);
        if (!doc) return std::unexpected(doc.error().text());

        for (const auto& raw_item : batch.items) {
            // A value the file (or, for a key it lacks, the patch's description) wrote in quotes
            // is written back in quotes.
            FileItem item = raw_item;
            // Looked up in the document as edited so far, so a repeated key sees the result of the
            // earlier item.
            std::optional<std::string> stored = ini_get(*doc, item.section, item.key);
            if (batch.csp) {
                if (!defaults) defaults = read_csp_defaults(paths.root);
                auto def = defaults->find("csp:" + batch.module + ":" + item.section + ":" + item.key);
                if (!stored && def != defaults->end()) stored = def->second;
                if (stored) item.value = in_stored_form(item.value, *stored);
                // Compared only after the value has taken its stored form, so that quoting is
                // settled first. A match drops the key and leaves the patch's own default in
                // force.
                if (def != defaults->end() && def->second == item.value) {
                    if (IniSection* section = doc->find(item.section)) {
                        ini_remove_key(*section, item.key);
                        if (section->empty()) ini_remove_section(*doc, item.section);
                    }
                    continue;
                }
            }
            if (!batch.csp && stored) item.value = in_stored_form(item.value, *stored);
            ini_section_insert(ini_section_mut(*doc, item.section), item.key, item.value);
        }

        // A patch file left without keys is deleted, unless the player wrote notes in it.
        if (batch.csp && !has_any_key(*doc) && !ini_has_notes(*doc)) {
            std::error_code ec;
            // symlink_status does not follow links, so a link is judged and removed as itself, not
            // as its target. The directory test matters because remove would delete an empty
            // directory. A failed removal is ignored.
            if (!fs::is_directory(fs::symlink_status(file, ec))) fs::remove(file, ec);
            continue;
        }
        if (auto w = write_ini(*doc, file); !w) return std::unexpected(w.error().text());
    }
    return {};
}

// The map keys must be built exactly as in the lookup in apply_setting_values: "csp:", module,
// section and key joined by colons. Without the patch the map is empty, so no value counts as a
// default and each one is written.
CspDefaults read_csp_defaults(const fs::path& root) {
    CspDefaults defaults;
    if (!csp_installed(root)) return defaults;
    for (const auto& module : list_csp_modules(root))
        for (const auto& section : module.sections)
            for (const auto& option : section.options)
                defaults["csp:" + module.id + ":" + option.section + ":" + option.key] = option.default_value;
    return defaults;
}

} // namespace ac::core
