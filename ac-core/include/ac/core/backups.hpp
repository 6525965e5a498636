#pragma once
// Backups of game files: before the program first changes a settings, controls or module file it
// keeps the file as it was (a copy), or a marker saying it did not exist. Restoring puts every
// file back and removes the backups, so the next change backs the file up afresh.
//
// Names in the backups folder (flat files only):
//   doc_<F>.ini  stands for <docs>/cfg/<F>.ini
//   sys_<F>.ini  stands for <root>/system/cfg/<F>.ini
//   csp_<M>.ini  stands for <docs>/cfg/extension/<M>.ini
// A marker has the name of the copy with ".ini.absent" in place of ".ini" and is empty.
#include "ac/core/edit_paths.hpp"
#include "ac/core/error.hpp"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

namespace ac::core {

// Keeps `game_file` under `backup_name` in `backups_dir` unless a copy or marker of that name
// already exists (the first backup is never replaced). A game file that does not exist gives the
// marker; one that cannot be examined or read, is larger than max_ini_bytes, or is not a regular
// file (a folder, a named pipe, a link to nowhere), is refused with Io naming it and nothing is
// written. Callers write the game file only when this succeeds.
std::expected<void, CoreError> backup_file_once(const std::filesystem::path& backups_dir,
                                                const std::filesystem::path& game_file,
                                                std::string_view backup_name);

// Puts every backup back: copies over their game files, deletes the game files marked absent, and
// removes each backup handled. Returns how many were handled; a missing backups folder is 0. Stops
// at the first game file it cannot write or delete (or whose backup is larger than max_ini_bytes),
// with Io naming that file; the backup of that file and of the files not reached stay.
std::expected<std::size_t, CoreError> restore_backups(const EditPaths& paths);

// The game file a backup name stands for, or none.
std::optional<std::filesystem::path> backup_target_path(const EditPaths& paths, std::string_view backup_name);

// <cfg>/extension/<module>.ini: the user configuration of a Custom Shaders Patch module.
std::filesystem::path csp_user_ini_path(const std::filesystem::path& cfg_dir, std::string_view module);

} // namespace ac::core
