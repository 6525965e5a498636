/*
 * Installs the in-game music app and tells it how to reach the launcher. The app's files are
 * embedded in the program as byte views; install_music_app copies them into the game folder, and
 * write_bridge_file then leaves the connection details beside them, which needs the folder to
 * exist.
 */
#include "ac/music/music_app.hpp"

#include <ac/core/json.hpp>
#include <vyre/platform/fs.hpp>

namespace ac::music {

namespace embedded {
// The views carry their length, so the icon may contain zero bytes.
extern const std::string_view manifest_ini;
extern const std::string_view vyre_music_lua;
extern const std::string_view icon_png;
} // namespace embedded

std::string_view music_app_manifest() { return embedded::manifest_ini; }
std::string_view music_app_script() { return embedded::vyre_music_lua; }
std::string_view music_app_icon() { return embedded::icon_png; }

std::filesystem::path music_app_dir(const std::filesystem::path& game_root) {
    return game_root / "apps" / "lua" / "vyre_music";
}

std::expected<void, std::string> install_music_app(const std::filesystem::path& game_root) {
    const auto dir = music_app_dir(game_root);
    std::error_code ec;
    // An existing folder is no error here, so the install can be repeated.
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(vyre::platform::os_error_text(ec));
    const std::pair<const char*, std::string_view> files[] = {
        {"manifest.ini", music_app_manifest()}, {"vyre_music.lua", music_app_script()}, {"icon.png", music_app_icon()}};
    for (const auto& [name, bytes] : files) {
        auto on_disk = vyre::platform::read_file(dir / name);
        // A file with identical bytes is left untouched. A missing, unreadable or different one is
        // written again.
        if (on_disk && *on_disk == bytes) continue;
        // The first failed write ends the install; files already written stay, and a later run
        // skips them.
        if (auto w = vyre::platform::write_file_atomic(dir / name, bytes); !w) return std::unexpected(w.error());
    }
    return {};
}

std::expected<void, std::string> write_bridge_file(const std::filesystem::path& game_root,
                                                   const std::optional<BridgeAddress>& bridge) {
    const auto dir = music_app_dir(game_root);
    std::error_code ec;
    // Without the app's folder there is nothing to tell, so this succeeds without creating it.
    if (!std::filesystem::is_directory(dir, ec)) return {};
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    // With no bridge the file is still written, with port 0, which replaces the details of an
    // earlier one.
    j["port"] = bridge ? bridge->port : 0;
    j["token"] = bridge ? bridge->token : std::string();
    return vyre::platform::write_file_atomic(dir / "bridge.json", ac::core::dump_json(j));
}

} // namespace ac::music
