#pragma once
// The three ready-made graphics profiles: fixed values for the same 23 settings of the game's
// video file, its system configuration and four Custom Shaders Patch modules.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ac/core/edit_paths.hpp"
#include "ac/core/settings/apply.hpp"

namespace ac::core {

enum class GraphicsProfile { Competitive = 0, Balanced = 1, Quality = 2 };

// "competitive", "balanced", "quality" (exact).
std::optional<GraphicsProfile> parse_graphics_profile(std::string_view name);
const char* graphics_profile_name(GraphicsProfile profile);

// The 23 rows of a level in table order.
SettingPairs graphics_preset_values(GraphicsProfile profile);

// Writes the level's rows (without the patch's rows when the patch is not installed) in one
// batch; answers the number of rows handed to the writer: 23 with the patch, 18 without.
std::expected<std::size_t, std::string> apply_graphics_preset(const EditPaths& paths, GraphicsProfile profile);

// Walks `rows` from `index` on and yields the next (identifier, current value) pair: patch rows
// are skipped without the patch, rows without a current value are skipped. `index` is left after
// the row yielded; none at the end.
std::optional<std::pair<std::string, std::string>> next_applicable_setting(const SettingPairs& rows,
                                                                           std::size_t& index,
                                                                           const EditPaths& paths,
                                                                           bool csp_is_installed,
                                                                           const CspDefaults& defaults);

// The player's current values of the profile settings, in table order (writing them back with
// apply_setting_values restores them).
SettingPairs graphics_profile_current_values(const EditPaths& paths);

} // namespace ac::core
