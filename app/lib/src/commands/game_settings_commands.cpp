// Glue around the game settings engine: each command resolves the folders it edits and calls one
// operation of the engine.
#include "app/game_settings_commands.hpp"

#include <ac/core/backups.hpp>
#include <ac/core/settings/apply.hpp>
#include <ac/core/settings/pages.hpp>
#include <ac/core/settings/profiles.hpp>

namespace app {

namespace {

// Without usable folders the error text is passed on by each handler as its own answer, before the
// engine is called.
std::expected<ac::core::EditPaths, std::string> core_paths(Call& call) { return edit_paths(call.state()); }

} // namespace

Answer handle_settings_page(Call& call) {
    auto paths = core_paths(call);
    if (!paths) return std::unexpected(paths.error());
    return ac::core::settings_page_value(ac::core::build_settings_page(*paths, call.text("page")));
}

Answer handle_settings_set(Call& call) {
    // The table's check has made sure of an array of two-string arrays.
    ac::core::SettingPairs pairs;
    // Indexing the pairs without a test depends on that check. An absent `values` reads as null,
    // which loops zero times and leaves the list empty.
    for (const auto& pair : call.arg("values")) pairs.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    auto paths = core_paths(call);
    if (!paths) return std::unexpected(paths.error());
    if (auto written = ac::core::apply_setting_values(*paths, pairs); !written) return std::unexpected(written.error());
    // Success carries no data, so the answer is null.
    return Json(nullptr);
}

Answer handle_settings_profile(Call& call) {
    auto profile = ac::core::parse_graphics_profile(call.text("profile"));
    // The name is parsed before the folders are resolved, so an unknown profile is reported even
    // when no game folder is set.
    if (!profile) return call.invalid("profile", "unknown variant, expected one of `competitive`, `balanced`, `quality`");
    auto paths = core_paths(call);
    if (!paths) return std::unexpected(paths.error());
    auto count = ac::core::apply_graphics_preset(*paths, *profile);
    if (!count) return std::unexpected(count.error());
    // Answers the number that the engine returned, not the profile.
    return Json(*count);
}

Answer handle_settings_restore(Call& call) {
    auto paths = core_paths(call);
    if (!paths) return std::unexpected(paths.error());
    auto count = ac::core::restore_backups(*paths);
    // This engine error is an object, unlike the plain strings above, and has to be turned into
    // text.
    if (!count) return std::unexpected(count.error().text());
    return Json(*count);
}

} // namespace app
