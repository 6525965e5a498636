#pragma once
// The in-game music app in the game folder (apps/lua/vyre_music): its three built-in files and
// bridge.json, which tells the app where the bridge listens and which token to send.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ac::music {

std::filesystem::path music_app_dir(const std::filesystem::path& game_root);

// The built-in bytes of manifest.ini, vyre_music.lua and icon.png.
std::string_view music_app_manifest();
std::string_view music_app_script();
std::string_view music_app_icon();

// Creates the app folder and writes each built-in file whose bytes on disk differ; the first error.
std::expected<void, std::string> install_music_app(const std::filesystem::path& game_root);

struct BridgeAddress {
    std::uint16_t port = 0;
    std::string token;
};
// {"port":n,"token":"..."} into the app folder when it exists as a folder (port 0 and the empty
// token without a bridge); never creates the folder. The error of the write.
std::expected<void, std::string> write_bridge_file(const std::filesystem::path& game_root,
                                                   const std::optional<BridgeAddress>& bridge);

} // namespace ac::music
