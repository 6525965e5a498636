#pragma once
// Known folders of the user, resolved the way this system keeps them.
#include <filesystem>
#include <optional>

namespace vyre::platform {

// The user's home folder ($HOME), if set and not empty.
std::optional<std::filesystem::path> home_dir();

// Roaming application data: %APPDATA% when set, else $XDG_CONFIG_HOME, else ~/.config.
std::optional<std::filesystem::path> roaming_app_data_dir();

// Local application data: %LOCALAPPDATA% when set, else $XDG_DATA_HOME, else ~/.local/share.
std::optional<std::filesystem::path> local_app_data_dir();

// The Documents folder: $XDG_DOCUMENTS_DIR when set, else the entry of ~/.config/user-dirs.dirs,
// else ~/Documents.
std::optional<std::filesystem::path> documents_dir();

// Whether the game runs through Proton here (Linux), so that its user folder lies in the Proton
// prefix of its Steam library; on Windows it runs as itself.
bool game_runs_through_proton();

// The value of an environment variable, none when unset (an empty value is returned as empty).
std::optional<std::string> env_var(const char* name);

} // namespace vyre::platform
