#pragma once
// Where the game lives: the Steam folder and libraries, detection and validation of the game
// folder, its canonical form, and the paths of the game files the other parts read and write.
// Nothing here keeps state: every call reads Steam's files and the disk afresh.
#include "ac/core/error.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vyre/platform/vdf.hpp"

namespace ac::core {

// The game's Steam app id.
inline constexpr std::string_view kGameAppId = "244210";

// The Steam client's folder, none when Steam is not installed for this user.
std::optional<std::filesystem::path> steam_path();

// The Steam libraries: those whose libraryfolders.vdf entry lists the game first, then the others,
// then config.vdf's BaseInstallFolder_ entries, then the Steam folder itself; duplicates (same
// text ignoring ASCII letter case) keep their first place. Empty when Steam is not installed.
std::vector<std::filesystem::path> steam_libraries();

// The double-quoted tokens of one VDF line.
using vyre::platform::vdf_line_tokens;

// The first valid game folder under the Steam libraries, in canonical form.
std::optional<std::filesystem::path> detect_game_root();

// Success when `root` is the game folder; otherwise InvalidRoot with the first reason found.
std::expected<void, CoreError> validate_game_root(const std::filesystem::path& root);

// The folder's canonical absolute path (links, "." and ".." resolved; on Windows without the
// "\\?\" prefix); the input when that fails.
std::filesystem::path normalize_root(const std::filesystem::path& root);

// The game user folder "Documents/Assetto Corsa": the one inside the game's Proton prefix when a
// Steam library has that prefix, else the one in the user's Documents folder.
std::expected<std::filesystem::path, CoreError> ac_documents_dir();

std::filesystem::path race_ini_path(const std::filesystem::path& docs);
std::filesystem::path assists_ini_path(const std::filesystem::path& docs);
std::filesystem::path race_out_path(const std::filesystem::path& docs);
// The next three are found without regard to letter case, as the game finds them.
std::filesystem::path tracks_dir(const std::filesystem::path& root);
std::filesystem::path cars_dir(const std::filesystem::path& root);
std::filesystem::path csp_manifest_path(const std::filesystem::path& root);
// The patch's version from its manifest: [VERSION] SHADERS_PATCH, else [SHADERS_PATCH] VERSION;
// none when neither holds a value or the manifest cannot be read.
std::optional<std::string> read_csp_version(const std::filesystem::path& root);
// acs_pro.exe when it exists as a file, else acs.exe (whether or not it exists).
std::filesystem::path game_exe_path(const std::filesystem::path& root);

} // namespace ac::core
