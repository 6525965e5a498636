// Glue around the game data core: the content scan and the backups check.
#include <ac/core/content_scan.hpp>

#include "app/shell_commands.hpp"

namespace app {
namespace fs = std::filesystem;

Answer handle_scan(Call& call) {
    auto root = current_game_root(call.state());
    if (!root) return std::unexpected(std::string("Assetto Corsa folder is not set."));
    ac::core::ContentIndex index = ac::core::scan_content(*root);
    std::string text = ac::core::content_index_json(index);
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::unexpected(std::string("JSON error: the content index has no JSON form"));
    return value;
}

Answer handle_settings_has_backups(Call& call) {
    auto paths = edit_paths(call.state());
    if (!paths) return Json(false);
    std::error_code ec;
    fs::directory_iterator it(paths->backups, ec);
    return Json(!ec && it != fs::directory_iterator());
}

} // namespace app
