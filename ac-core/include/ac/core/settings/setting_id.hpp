#pragma once
// Setting identifiers: one text naming one key of one INI file of the game or of Custom Shaders
// Patch.
//
//   ac:doc:<file>:<SECTION>:<KEY>   <docs>/cfg/<file>.ini                backed up as doc_<file>.ini
//   ac:sys:<file>:<SECTION>:<KEY>   <root>/system/cfg/<file>.ini         backed up as sys_<file>.ini
//   csp:<module>:<SECTION>:<KEY>    <docs>/cfg/extension/<module>.ini    backed up as csp_<module>.ini
//
// The fixed words are case-sensitive; the key of an ac: form may hold further colons. File and
// module names never hold "\", "/", "." or control characters and are never empty, so no
// identifier reaches a file outside its configuration folder. The key is never empty.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ac/core/edit_paths.hpp"
#include "ac/core/game_file.hpp"
#include "ac/core/ini.hpp"

namespace ac::core {

// A key of one of the game's own files.
struct GameFileSetting {
    std::filesystem::path path;
    std::string backup_name;
    std::string section;
    std::string key;
};

// A key of the player's settings file of one Custom Shaders Patch module.
struct CspSetting {
    std::string module;
    std::string section;
    std::string key;
};

using SettingTarget = std::variant<GameFileSetting, CspSetting>;

// The patch's own default value of each of its options, by "csp:<module>:<section>:<key>".
using CspDefaults = std::map<std::string, std::string>;

// Only builds paths; never touches the disk.
std::optional<SettingTarget> parse_setting_id(const EditPaths& paths, std::string_view id);

// <docs>/cfg/extension/<module>.ini and its backup name.
std::filesystem::path csp_setting_file(const EditPaths& paths, const std::string& module);
std::string csp_backup_name(const std::string& module);

// The file a target addresses, and its backup name.
std::filesystem::path setting_file(const EditPaths& paths, const SettingTarget& target);
std::string setting_backup_name(const SettingTarget& target);

// A value without one pair of enclosing quotes ('pureCtrl static' -> pureCtrl static): the form a
// value is shown and compared in.
std::string unquoted_value(std::string_view value);
// `value` in the form the file used: enclosed in the quotes of `stored` when that was quoted.
std::string in_stored_form(std::string_view value, std::string_view stored);

// The current value, shown without enclosing quotes: the file's value; for a csp: identifier whose
// key the player's file lacks (or whose file cannot be read), the entry of `defaults` for the whole
// identifier. None for an identifier that does not parse, an unreadable file or a missing section
// or key. ac: identifiers never fall back to a default.
std::optional<std::string> read_setting_value(const EditPaths& paths, std::string_view id,
                                              const CspDefaults& defaults);

// read_setting_value for many identifiers, reading each file once (a page of fields, a profile).
// Values are those of the files as first read.
class SettingReader {
public:
    SettingReader(const EditPaths& paths, const CspDefaults& defaults) : paths_(paths), defaults_(defaults) {}
    // As shown (read_setting_value), and as the file holds it (with its quotes).
    std::optional<std::string> value(std::string_view id);
    std::optional<std::string> stored(std::string_view id);

private:
    const EditPaths& paths_;
    const CspDefaults& defaults_;
    // By file path as given; none for a file that could not be read.
    std::map<std::filesystem::path, std::optional<IniDocument>> files_;
};

} // namespace ac::core
