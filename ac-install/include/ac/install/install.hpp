#pragma once
// Mod installation: the chosen items of a scanned job copied (or, from the staging folder, moved)
// into the game folder, in the order cars, tracks, skins, add-ons and apps.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ac/install/detect.hpp"
#include "ac/install/error.hpp"

namespace ac::install {

enum class ModAction { Install, Clean, Skip };

struct ModChoice {
    std::uint64_t index = 0;
    ModAction action = ModAction::Skip;
};

struct ModInstallResult {
    std::uint64_t index = 0;
    ModKind kind = ModKind::Car;
    std::string id;
    std::string name;
    std::optional<std::string> message; // none when installed
};

// Installs the chosen items and deletes the job's staging folder. Never fails as a whole: every
// failure is its item's message.
std::vector<ModInstallResult> install_mod_items(const std::filesystem::path& game, const std::vector<ModItem>& items,
                                                const std::filesystem::path& staging_folder,
                                                const std::vector<ModChoice>& choices, const ProgressFn& progress);

// How an item's files reach the game, so that the game's copy is at every moment either what it
// was or what it becomes, never a mix that stays:
// - a destination that does not exist yet is built whole under a hidden name beside it (or, from
//   the staging folder on the same disk, moved in one rename) and renamed into place;
// - a merge over an installed copy (`retire` empty) replaces file by file: each new file is
//   written (or moved) beside its target and renamed over it, the old one kept aside until every
//   file is in; files the source does not have stay. When a file fails (a full disk), every file
//   put in so far is taken back out and the old ones return;
// - a clean install (`retire` given) builds the complete new copy beside the old one, on the
//   destination's own disk, then retires the old one and renames the new one into place.
// An existing child folder spelled in another ASCII case is reused. While it changes the game,
// each copy keeps a journal in <game>/content/.vizido-journal, so that one cut short is put right
// by recover_interrupted_installs at the next start.
struct TreeCopy {
    std::filesystem::path game;
    std::string name;                  // the item's name, for the report of a copy cut short
    std::filesystem::path source;      // the item's files
    std::filesystem::path destination; // where they go
    bool staged = false;               // the source lies in the staging folder and may be moved away
    std::function<std::expected<void, std::string>(const std::filesystem::path&)> retire;
};
// The failure is the text of the item's result: the path concerned, ": ", the system's text.
std::expected<void, std::string> copy_staged_tree(const TreeCopy& copy);

// An install found cut short at the start, and what was done about it.
struct InterruptedInstall {
    std::string name;
    bool restored = true; // false when it could not be put right (tried again at the next start)
    std::string message;  // what the player reads
};
// Puts right every install that a journal shows was cut short: a merge goes back to the copy the
// player had; a clean install whose old copy was already retired is finished; half-built new
// copies are removed.
std::vector<InterruptedInstall> recover_interrupted_installs(const std::filesystem::path& game);

// Moves the folder to the Trash, or deletes it when AC_INSTALL_DELETE_INSTEAD_OF_RECYCLE is set.
// Nothing is ever deleted because the Trash cannot take it.
std::expected<void, std::string> retire_old_version(const std::filesystem::path& folder);

// The patch's own files: every "file:" line of <game>/extension/installed.log, plus the log itself
// and config/data_manifest.ini; lower-case keys with backslashes.
std::set<std::string> csp_listed_files(const std::filesystem::path& game);
// Up to three relative paths below `source_dir` that the patch lists, in walk order.
std::vector<std::string> find_csp_conflicts(const std::filesystem::path& source_dir, const std::set<std::string>& listed);

namespace testing {
// Called after each file a copy puts in place, with the count so far (none: no hook).
void after_each_installed_file(std::function<void(std::uint64_t)> hook);
} // namespace testing

} // namespace ac::install
