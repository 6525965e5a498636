#pragma once
// Mod installation: the chosen items of a scanned job copied (or, from the staging folder, moved)
// into the game folder, in the order cars, tracks, skins, add-ons and apps.
#include <cstdint>
#include <expected>
#include <filesystem>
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

// Copies (or, when `staged`, moves) the tree below `source` into `destination`; files of the same
// relative path are replaced, others stay; an existing child folder's spelling is reused when it
// differs only in ASCII case.
std::expected<void, InstallError> copy_staged_tree(const std::filesystem::path& source,
                                                   const std::filesystem::path& destination, bool staged);

// Moves the folder to the Trash, or deletes it when AC_INSTALL_DELETE_INSTEAD_OF_RECYCLE is set.
std::expected<void, std::string> retire_old_version(const std::filesystem::path& folder);

// The patch's own files: every "file:" line of <game>/extension/installed.log, plus the log itself
// and config/data_manifest.ini; lower-case keys with backslashes.
std::set<std::string> csp_listed_files(const std::filesystem::path& game);
// Up to three relative paths below `source_dir` that the patch lists, in walk order.
std::vector<std::string> find_csp_conflicts(const std::filesystem::path& source_dir, const std::set<std::string>& listed);

} // namespace ac::install
