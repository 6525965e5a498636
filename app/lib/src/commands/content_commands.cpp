// Glue around the game data core: the content scan and the backups check.
#include <ac/core/content_scan.hpp>
#include <ac/core/json.hpp>

#include "app/shell_commands.hpp"

namespace app {
namespace fs = std::filesystem;

Answer handle_scan(Call& call) {
    auto root = current_game_root(call.state());
    if (!root) return std::unexpected(std::string("Assetto Corsa folder is not set."));
    // Written straight from the records (valid UTF-8 by construction): a large catalogue is
    // megabytes of text, not worth building as a tree first.
    return ac::core::raw_json(ac::core::content_index_json(ac::core::scan_content(*root)));
}

Answer handle_settings_has_backups(Call& call) {
    auto paths = edit_paths(call.state());
    if (!paths) return Json(false);
    std::error_code ec;
    fs::directory_iterator it(paths->backups, ec);
    return Json(!ec && it != fs::directory_iterator());
}

} // namespace app
