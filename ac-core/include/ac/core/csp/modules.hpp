#pragma once
// Custom Shaders Patch: whether it is installed, and its module descriptions
// (extension/config/<module>.ini in the game folder), read into modules, sections and options.
// The reader takes text written by add-on authors: it never fails, every problem only shrinks
// the result.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ac/core/settings/page_model.hpp"

namespace ac::core {

// Shown only while key `key` of the same section is on (or equals `equals`).
struct CspVisibility {
    std::string key;
    std::optional<std::string> equals;
};

struct CspOption {
    std::string section;
    std::string key;
    std::string label;
    std::optional<std::string> help;
    SettingKind kind;
    std::string default_value;
    std::optional<CspVisibility> visible_with;
};

struct CspSection {
    std::string name; // between the brackets, exactly
    std::string title;
    std::optional<std::string> note;
    std::vector<CspOption> options;
};

struct CspModule {
    std::string id;   // the file name without extension, as spelled on disk
    std::string name; // FULLNAME, else the id
    std::vector<CspSection> sections;
    std::optional<std::string> short_description;
    std::optional<std::string> description;
    std::int64_t order = 0;
};

// dwrite.dll is a file and extension is a folder in the game folder (links followed).
bool csp_installed(const std::filesystem::path& root);

// Every module description, sorted by order, then name (stable). Read anew on every call.
std::vector<CspModule> list_csp_modules(const std::filesystem::path& root);

// One description file; none when it is unreadable or offers no option.
std::optional<CspModule> read_csp_module(const std::filesystem::path& root, const std::filesystem::path& file,
                                         const std::string& id);

// The description text itself (the file's decoded text), for tests and fuzzing; script options
// are resolved against `root`.
std::optional<CspModule> parse_csp_module(const std::filesystem::path& root, std::string_view text,
                                          const std::string& id);

// Turns a script option into a choice of the sub-folders of root/dir that hold its file, or a
// text when there are none. An absolute `dir` or one leaving the game folder lists nothing.
void resolve_script_option(const std::filesystem::path& root, CspOption& option);

} // namespace ac::core
