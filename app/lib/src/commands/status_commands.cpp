// The shell's own commands: the status the front end needs first, the game folder, full screen
// and the logs folder.
#include <ac/core/csp/modules.hpp>
#include <ac/core/json.hpp>
#include <ac/core/root.hpp>

#include "app/crash_log.hpp"
#include "app/shell_commands.hpp"
#include "app/version.hpp"
#include "vyre/platform/fs.hpp"
#include "vyre/platform/system.hpp"
#include "vyre/platform/text.hpp"

namespace app {
namespace fs = std::filesystem;

namespace {
Json opt_path_json(const std::optional<fs::path>& p) { return p ? Json(vyre::platform::path_utf8(*p)) : Json(nullptr); }
} // namespace

Answer handle_status(Call& call) {
    Json out = Json::object();
    // The settings stay locked across every check, so they cannot change in between.
    call.state().settings.with([&](const Settings& s) {
        Json root_error = nullptr;
        bool has_csp = false;
        Json csp_version = nullptr;
        if (!s.ac_root) {
            root_error = "Assetto Corsa folder is not set.";
        } else {
            if (auto v = ac::core::validate_game_root(*s.ac_root); !v)
                root_error = ac::core::fmt_core_error(v.error());
            has_csp = ac::core::csp_installed(*s.ac_root);
            if (has_csp) {
                if (auto version = ac::core::read_csp_version(*s.ac_root)) csp_version = *version;
            }
        }
        out["version"] = std::string(kVersion);
        out["ac_root"] = opt_path_json(s.ac_root);
        out["root_error"] = std::move(root_error);
        out["has_csp"] = has_csp;
        out["csp_version"] = std::move(csp_version);
        out["perf"] = perf_json(s.perf);
        out["fullscreen"] = s.fullscreen;
        // The front end words a few texts the way this system does.
        out["os"] = std::string(vyre::platform::system_name());
    });
    return out;
}

Answer handle_detect_root(Call&) {
    auto found = ac::core::detect_game_root();
    return opt_path_json(found);
}

Answer handle_set_root(Call& call) {
    fs::path path = call.path("path");
    if (auto v = ac::core::validate_game_root(path); !v) return std::unexpected(ac::core::fmt_core_error(v.error()));
    fs::path canonical = ac::core::normalize_root(path);
    // The folder's path is shown, stored and sent as text: a name that is not valid UTF-8 could be
    // none of these, so the folder is refused before anything changes.
    const std::string text = vyre::platform::path_utf8(canonical);
    if (!ac::core::is_valid_utf8(text))
        return std::unexpected("The folder \"" + ac::core::to_valid_utf8(text) +
                               "\" cannot be used: its path holds a name that is not valid UTF-8 text. Rename "
                               "that folder and choose it again.");
    call.window().allow_asset_dir(text);
    auto saved = call.state().settings.with([&](Settings& s) {
        s.ac_root = canonical;
        return save_settings(s);
    });
    // The folder is in use from now on even when the file could not be written; say so.
    if (!saved) return std::unexpected(saved.error());
    return Json(nullptr);
}

Answer handle_set_fullscreen(Call& call) {
    bool on = call.flag("fullscreen");
    call.window().set_fullscreen(on);
    auto saved = call.state().settings.with([&](Settings& s) {
        s.fullscreen = on;
        return save_settings(s);
    });
    if (!saved) return std::unexpected(saved.error());
    return Json(nullptr);
}

Answer handle_open_logs(Call& call) {
    auto dir = logs_dir();
    if (!dir) return std::unexpected(std::string("LOCALAPPDATA not set"));
    std::error_code ec;
    fs::create_directories(*dir, ec);
    if (ec) return std::unexpected(vyre::platform::os_error_text(ec));
    // Said in full when nothing opened: why, and where the folder is, to go there by hand.
    if (auto opened = call.window().open_folder(vyre::platform::path_utf8(*dir)); !opened)
        return std::unexpected("Could not open the logs folder: " + opened.error() + ". The logs are in " +
                               vyre::platform::path_utf8(*dir) + ".");
    return Json(nullptr);
}

} // namespace app
