/*
 * Holds the three graphics levels as a table of setting ids with one value per level, and turns a
 * level into id and value pairs. apply_graphics_preset writes those pairs; the last two functions
 * use the same ids to read what is set at present. Rows whose id starts with "csp:" are left out
 * throughout when the patch isn't installed.
 */
#include "ac/core/settings/profiles.hpp"

#include <array>

#include "ac/core/csp/modules.hpp"
#include "ac/core/ini.hpp"
#include "ac/core/settings/setting_id.hpp"

namespace ac::core {

namespace {

// The order of the values must match the numbers of the GraphicsProfile enumerators, because the
// level is used directly as an index.
struct ProfileRow {
    const char* id;
    std::array<const char*, 3> values; // competitive, balanced, quality
};

// Keep the size in step with the rows: too many won't compile, but too few leave entries with a
// null id, which can't be made into a string.
constexpr std::array<ProfileRow, 22> kRows = {{
    {"ac:doc:video:VIDEO:VSYNC", {"0", "0", "0"}},
    {"ac:doc:video:VIDEO:AASAMPLES", {"2", "4", "4"}},
    {"ac:doc:video:VIDEO:ANISOTROPIC", {"4", "8", "16"}},
    {"ac:doc:video:VIDEO:SHADOW_MAP_SIZE", {"1024", "2048", "4096"}},
    {"ac:doc:video:ASSETTOCORSA:WORLD_DETAIL", {"3", "4", "5"}},
    {"ac:doc:video:EFFECTS:SMOKE", {"2", "3", "5"}},
    {"ac:doc:video:EFFECTS:RENDER_SMOKE_IN_MIRROR", {"0", "0", "1"}},
    {"ac:doc:video:EFFECTS:MOTION_BLUR", {"0", "0", "0"}},
    {"ac:doc:video:POST_PROCESS:ENABLED", {"0", "1", "1"}},
    {"ac:doc:video:POST_PROCESS:QUALITY", {"0", "2", "4"}},
    {"ac:doc:video:POST_PROCESS:GLARE", {"0", "2", "4"}},
    {"ac:doc:video:POST_PROCESS:DOF", {"0", "0", "0"}},
    {"ac:doc:video:CUBEMAP:SIZE", {"0", "512", "1024"}},
    {"ac:doc:video:CUBEMAP:FACES_PER_FRAME", {"0", "1", "3"}},
    {"ac:doc:video:CUBEMAP:FARPLANE", {"0", "300", "600"}},
    {"ac:doc:video:MIRROR:HQ", {"0", "0", "1"}},
    {"ac:doc:video:MIRROR:SIZE", {"512", "1024", "2048"}},
    {"ac:sys:assetto_corsa:LOG:SUPPRESS", {"1", "1", "1"}},
    {"csp:extra_fx:BASIC:ENABLED", {"0", "0", "1"}},
    {"csp:grass_fx:RENDERING:QUALITY", {"1", "2", "3"}},
    {"csp:lighting_fx:PERFORMANCE:CARS_WITH_LIGHTS", {"2", "5", "10"}},
    {"csp:particles_fx:SMOKE:USE_DOWNSCALING", {"1", "1", "0"}},
}};

// The smoke quantity is a number per level, written in the INI number form.
constexpr const char* kSmokeScaleId = "csp:particles_fx:SMOKE:QUANTITY_SCALE";
constexpr std::array<double, 3> kSmokeScale = {0.6, 0.85, 1.0};

bool is_csp_id(std::string_view id) { return id.starts_with("csp:"); }

} // namespace

// Accepts just the exact lower-case names that graphics_profile_name returns, so the two convert
// back and forth.
std::optional<GraphicsProfile> parse_graphics_profile(std::string_view name) {
    if (name == "competitive") return GraphicsProfile::Competitive;
    if (name == "balanced") return GraphicsProfile::Balanced;
    if (name == "quality") return GraphicsProfile::Quality;
    return std::nullopt;
}

const char* graphics_profile_name(GraphicsProfile profile) {
    switch (profile) {
    case GraphicsProfile::Competitive: return "competitive";
    case GraphicsProfile::Balanced: return "balanced";
    case GraphicsProfile::Quality: return "quality";
    }
    // Reached only by a value outside the enumerators, for instance from a cast.
    return "quality";
}

// Gives one pair per table row plus the smoke quantity last, 23 in all. For Balanced the middle
// column is taken: ANISOTROPIC is "8" and the smoke scale is 0.85.
SettingPairs graphics_preset_values(GraphicsProfile profile) {
    const auto level = static_cast<std::size_t>(profile);
    SettingPairs rows;
    rows.reserve(kRows.size() + 1);
    for (const auto& row : kRows) rows.emplace_back(row.id, row.values[level]);
    rows.emplace_back(kSmokeScaleId, format_ini_float(kSmokeScale[level]));
    return rows;
}

// Returns how many settings were handed over for writing, not how many changed: 23 with the patch,
// 18 without it, since five ids are CSP ones. These are removed before writing, so no module
// settings are written for a patch that isn't there.
std::expected<std::size_t, std::string> apply_graphics_preset(const EditPaths& paths, GraphicsProfile profile) {
    SettingPairs rows = graphics_preset_values(profile);
    if (!csp_installed(paths.root)) std::erase_if(rows, [](const auto& row) { return is_csp_id(row.first); });
    if (auto r = apply_setting_values(paths, rows); !r) return std::unexpected(r.error());
    return rows.size();
}

// Steps through the rows one readable setting per call. The caller owns the index, starts it at 0
// and passes it back unchanged; an empty result means the rows are used up. Each read opens the
// file afresh, so changes made between calls are seen.
std::optional<std::pair<std::string, std::string>> next_applicable_setting(const SettingPairs& rows,
                                                                           std::size_t& index,
                                                                           const EditPaths& paths,
                                                                           bool csp_is_installed,
                                                                           const CspDefaults& defaults) {
    while (index < rows.size()) {
        // The index moves on before any test, so a skipped or unreadable row isn't visited again.
        const std::string& id = rows[index++].first;
        if (!csp_is_installed && is_csp_id(id)) continue;
        if (auto value = read_setting_value(paths, id, defaults)) return std::pair{id, std::move(*value)};
    }
    return std::nullopt;
}

SettingPairs graphics_profile_current_values(const EditPaths& paths) {
    const bool installed = csp_installed(paths.root);
    const CspDefaults defaults = installed ? read_csp_defaults(paths.root) : CspDefaults{};
    // Quality serves only to get the ids, which are the same for each level; the preset values are
    // ignored below.
    const SettingPairs rows = graphics_preset_values(GraphicsProfile::Quality);
    SettingReader reader(paths, defaults);
    SettingPairs current;
    for (const auto& [id, preset] : rows) {
        if (!installed && is_csp_id(id)) continue;
        // A setting with neither a stored value nor a default is left out, so the result can be
        // shorter than the preset.
        if (auto value = reader.value(id)) current.emplace_back(id, std::move(*value));
    }
    return current;
}

} // namespace ac::core
