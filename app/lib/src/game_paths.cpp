/*
 * Gives commands the configured game folder, checked anew on each call, and the set of folders
 * that editing needs.
 */
#include <ac/core/root.hpp>

#include "app/app_state.hpp"

namespace app {

// Copies the folder out first, so the settings are not locked during the disk check.
std::optional<std::filesystem::path> current_game_root(AppState& state) {
    auto root = state.settings.with([](const Settings& s) { return s.ac_root; });
    if (!root) return std::nullopt;
    if (!ac::core::validate_game_root(*root)) return std::nullopt;
    return root;
}

// Stops at the first folder that cannot be found and returns its reason.
std::expected<EditPaths, std::string> edit_paths(AppState& state) {
    auto root = current_game_root(state);
    if (!root) return std::unexpected(std::string("Set your Assetto Corsa folder first."));
    auto docs = ac::core::ac_documents_dir();
    if (!docs) return std::unexpected(ac::core::fmt_core_error(docs.error()));
    auto dir = app_data_dir();
    if (!dir) return std::unexpected(dir.error());
    return EditPaths{*root, *docs, *dir / "backups"};
}

} // namespace app
