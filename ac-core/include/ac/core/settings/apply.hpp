#pragma once
// The one writer of the game's and Custom Shaders Patch's settings.
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ac/core/edit_paths.hpp"
#include "ac/core/settings/setting_id.hpp"

namespace ac::core {

using SettingPairs = std::vector<std::pair<std::string, std::string>>;

// Writes a batch of (setting identifier, value) pairs into the files they address.
//
// Every identifier is parsed and checked before anything is touched: an identifier that does not
// parse fails with "unknown setting id <id>", and a section, key or value that would break the
// INI file (line breaks, control characters, '=' or brackets in a section or key name) fails the
// whole batch with a message naming the identifier. Then the pairs are grouped per file and the
// files handled in path order: each is backed up once (the first backup is never replaced), read,
// changed in place and written atomically. A Custom Shaders Patch value equal to the patch's own
// default is removed instead of written; a player's module file left without keys is deleted.
// A failure stops at that file: files before it stay written, later files are not touched.
std::expected<void, std::string> apply_setting_values(const EditPaths& paths, const SettingPairs& pairs);

// The default value of every option of the installed patch's module descriptions, by
// "csp:<module>:<section>:<key>" (a later option of the same identifier wins). Empty without the
// patch. Never fails.
CspDefaults read_csp_defaults(const std::filesystem::path& root);

} // namespace ac::core
