#pragma once
// Controls presets: whole controls files kept under a name, the player's own in
// <docs>/cfg/controllers/savedsetups and the game's in <docs>/cfg/controllers/presets. Presets are
// copied whole, never decoded into the controls model.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ac/core/edit_paths.hpp"
#include "ac/core/json.hpp"

namespace ac::core::controls {

struct ControlsPreset {
    std::string name;           // the file name without its extension, "_" shown as a space
    std::filesystem::path path; // the file
    bool user = false;          // the player's (savedsetups) or the game's (presets)

    bool operator==(const ControlsPreset&) const = default;
};

// <docs>/cfg/controllers
std::filesystem::path controllers_dir(const std::filesystem::path& docs);

// True when the file name's extension (after its last '.', none when that '.' is the first
// character) is "ini" in any letter case.
bool has_ini_extension(std::string_view file_name);

// The player's presets, then the game's, each group sorted by lower-cased name (stable). Folders
// that cannot be listed add nothing; a file whose name is not valid UTF-8 is skipped.
std::vector<ControlsPreset> find_controls_presets(const std::filesystem::path& docs);

// Replaces <docs>/cfg/controls.ini by the preset (backed up once first): the earlier launcher's
// marker goes, PRESET_NAME in __LAUNCHER_VIZIDO names the preset. Refuses with "not a controls
// preset" a path that is not an existing *.ini file inside <docs>/cfg/controllers (links
// resolved, no ".." component); otherwise fails with the error text of the backup, read or write.
std::expected<void, std::string> load_controls_preset(const EditPaths& paths,
                                                      const std::filesystem::path& preset);

// The name as a file name: trimmed, every character other than a letter, a number, space, '-',
// '_', '(' and ')' made '_', trimmed again. Empty when nothing is left.
std::string clean_preset_name(std::string_view name);

// Saves <docs>/cfg/controls.ini (as read and written again, without the launcher markers) as
// savedsetups/<cleaned name>.ini, replacing one of that name. "Enter a preset name." when the
// cleaned name is empty; otherwise the error text of the folder, the read or the write.
std::expected<void, std::string> save_controls_preset(const std::filesystem::path& docs,
                                                      std::string_view name);

ordered_json to_json(const std::vector<ControlsPreset>& list);

} // namespace ac::core::controls
