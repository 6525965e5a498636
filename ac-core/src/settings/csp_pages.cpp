/*
 * Builds the settings pages for Custom Shaders Patch from the modules found under the game root
 * and the player's own INI values. build_csp_page works in two ways: with no row table it shows
 * the whole module list, and with one it shows the sections and keys the table names, in table
 * order. The two tables here feed the performance and drift pages. Both ways get their groups from
 * section_group and their fields from build_csp_field, so a setting has the same id on whichever
 * page it appears.
 */
#include <algorithm>
#include <array>

#include "ac/core/settings/pages.hpp"
#include "ac/core/settings/setting_id.hpp"

namespace ac::core {

namespace {

constexpr const char* kNotInstalled = "Custom Shaders Patch is not installed.";

// Section titles too plain to stand alone on a filter page: there they get the module's name.
bool is_generic_title(std::string_view title) {
    // The match is exact and case-sensitive, so a title counts as generic only in one of these
    // spellings.
    static constexpr std::array<std::string_view, 6> generic = {"Basic",     "Tweaks",      "Extension",
                                                                "Rendering", "Performance", "Rendering options"};
    return std::find(generic.begin(), generic.end(), title) != generic.end();
}

// A module's name for a card title: its FULLNAME, or, when the description has none, its id as a
// player reads it ("grass_fx" -> "Grass FX"): words split at '_' and '-', "fx" and "ffb" in capitals,
// every other word capitalised.
std::string module_title(const CspModule& module) {
    // A name equal to the id means that no FULLNAME was given, so the words are then made from the
    // id.
    if (module.name != module.id) return module.name;
    std::string out;
    std::string_view id = module.id;
    while (!id.empty()) {
        const auto cut = id.find_first_of("_-");
        std::string word(id.substr(0, cut));
        // After the last word the rest becomes empty, which ends the loop. For "ffb_tweaks" the
        // first cut is 3, leaving "tweaks"; the second finds no separator, and the result is "FFB
        // Tweaks".
        id = cut == std::string_view::npos ? std::string_view{} : id.substr(cut + 1);
        // Leading, trailing or doubled separators give empty words; skipping them avoids stray
        // spaces in the title.
        if (word.empty()) continue;
        std::string lower = word;
        for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower == "fx" || lower == "ffb") {
            for (char& c : word) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        } else if (word[0] >= 'a' && word[0] <= 'z') {
            word[0] = static_cast<char>(word[0] - 'a' + 'A');
        }
        if (!out.empty()) out += ' ';
        out += word;
    }
    // An id made up of separators alone leaves no words, so the raw name is used instead of a
    // blank title.
    return out.empty() ? module.name : out;
}

// The player's module file; any failure reads as an empty file, so every field shows its default.
IniDocument read_user_file(const EditPaths& paths, const std::string& module) {
    auto doc = read_ini(find_game_file(csp_setting_file(paths, module)));
    return doc ? std::move(*doc) : IniDocument{};
}

// Returns the group without fields. The id comes from the module id and section name, as in
// "grass_fx:RENDERING", so a caller may change the title without changing the id.
SettingGroup section_group(const CspModule& module, const CspSection& section) {
    SettingGroup group;
    group.id = module.id + ":" + section.name;
    group.title = section.title;
    group.description = section.note;
    group.module = module.name;
    return group;
}

} // namespace

// A row holds module id, section name, wanted keys and impact; an empty key list takes the whole
// section. The static vector is built on the first call and lives until the program ends, so
// callers may keep a pointer to it.
const std::vector<CspPageRow>& csp_perf_rows() {
    static const std::vector<CspPageRow> rows = {
        {"graphics_adjustments", "FSR", {}, Impact::Fps},
        {"graphics_adjustments", "RENDER_SCALE", {}, Impact::Fps},
        {"dxgi_tweaks", "BASIC", {}, Impact::Fps},
        {"dxgi_tweaks", "COMMON", {"MAXIMUM_LATENCY", "BACKGROUND_PAUSE"}, Impact::Fps},
        {"general", "OPTIMIZATIONS_CPU", {}, Impact::Fps},
        {"general", "OPTIMIZATIONS_GPU", {}, Impact::Fps},
        {"general", "NEW_KN5_LOADER", {}, Impact::Fps},
        {"general", "FPS_LIMIT_TWEAKS", {}, Impact::Fps},
        {"extra_fx", "BASIC", {}, Impact::Fps},
        {"particles_fx", "SMOKE", {"USE_DOWNSCALING", "SIMPLIFIED_SHADING", "USE_CULLING"}, Impact::Fps},
        {"lighting_fx", "PERFORMANCE", {}, Impact::Fps},
        {"grass_fx", "RENDERING", {"QUALITY"}, Impact::Fps},
        {"weather_fx", "PERFORMANCE", {}, Impact::Fps},
    };
    return rows;
}

// Keys choose fields but don't order them: fields follow the module's own option order. The SMOKE
// section is also in the performance table, with a different set of keys, so the two pages share
// no smoke field.
const std::vector<CspPageRow>& csp_drift_rows() {
    static const std::vector<CspPageRow> rows = {
        {"ffb_tweaks", "CUSTOM_SOFT_LOCK", {}, Impact::Drift},
        {"ffb_tweaks", "GYRO2", {}, Impact::Drift},
        {"ffb_tweaks", "POSTPROCESSING", {"RANGE_COMPRESSION", "DIRT_VIBRATION"}, Impact::Drift},
        {"gamepad_fx", "ADVANCED_GAMEPADS", {"ENABLED", "BLOCK_STEAM", "AUTODETECT", "AUTODETECT_DUALSHOCK"}, Impact::Drift},
        {"gamepad_fx", "ADVANCED_GAMEPADS_HAPTICS", {}, Impact::Drift},
        {"gamepad_fx", "JOYPAD_ASSIST", {}, Impact::Drift},
        {"particles_fx", "SMOKE", {"ENABLED", "QUANTITY_SCALE", "SIZE_LIMIT_SCALE", "LONG_LASTING_SMOKE"}, Impact::Drift},
        {"skidmarks_fx", "NEW_IMPLEMENTATION", {}, Impact::Drift},
        {"neck", "LOOKAHEAD", {}, Impact::Drift},
        {"neck", "GFORCES_BASE", {}, Impact::Drift},
        {"tyres_fx", "BASIC", {}, Impact::Drift},
    };
    return rows;
}

SettingsPage build_csp_page(const EditPaths& paths, std::string_view page_id, const std::vector<CspPageRow>* rows) {
    SettingsPage page;
    page.id = std::string(page_id);
    std::vector<CspModule> modules;
    if (csp_installed(paths.root)) modules = list_csp_modules(paths.root);
    // An installed patch that yields no modules is reported the same way as a missing one.
    if (modules.empty()) {
        page.unavailable = kNotInstalled;
        return page;
    }

    // The full page keeps sections without options as empty groups and gives fields no impact; the
    // filtered page below drops empty groups and stamps the row's impact on each field.
    if (!rows) {
        for (const auto& module : modules) {
            // Read once per module, before the section loop, so that its sections share one parsed
            // file.
            const IniDocument user = read_user_file(paths, module.id);
            for (const auto& section : module.sections) {
                SettingGroup group = section_group(module, section);
                for (const auto& option : section.options)
                    group.fields.push_back(build_csp_field(module.id, user, option, std::nullopt));
                page.groups.push_back(std::move(group));
            }
        }
        return page;
    }

    for (const auto& row : *rows) {
        auto module = std::find_if(modules.begin(), modules.end(), [&](const CspModule& m) { return m.id == row.module; });
        // The tables are fixed while the module list comes from the installation, so a row whose
        // module or section isn't there is passed over without an error.
        if (module == modules.end()) continue;
        auto section = std::find_if(module->sections.begin(), module->sections.end(),
                                    [&](const CspSection& s) { return s.name == row.section; });
        if (section == module->sections.end()) continue;
        const IniDocument user = read_user_file(paths, module->id);
        SettingGroup group = section_group(*module, *section);
        for (const auto& option : section->options) {
            const bool wanted = row.keys.empty() || std::any_of(row.keys.begin(), row.keys.end(), [&](const char* k) {
                                    return option.key == k;
                                });
            if (wanted) group.fields.push_back(build_csp_field(module->id, user, option, row.impact));
        }
        // Happens when none of the row's keys exist in this section; without this check the page
        // would show a card with a title and nothing in it.
        if (group.fields.empty()) continue;
        // With a module "extra_fx" that has no FULLNAME, the section title "Basic" becomes "Extra
        // FX · Basic".
        if (is_generic_title(section->title)) group.title = module_title(*module) + " · " + section->title;
        page.groups.push_back(std::move(group));
    }
    return page;
}

} // namespace ac::core
