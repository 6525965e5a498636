#pragma once
// Readers shared by the car, track and weather catalogues: the lenient reader of the game's
// description files (ui_car.json, ui_skin.json, ui_track.json), their text and integer members, the
// display name made from a folder name, HTML tag removal, and the folder queries.
//
// Every function is free of shared state and safe to call from several threads at once.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ac/core/error.hpp"
#include "ac/core/json.hpp"
#include "ac/core/tags.hpp" // json_tags

namespace ac::core {

// A content folder that cannot be read: the file or folder at fault and a message for the player.
struct ContentProblem {
    std::filesystem::path path;
    std::string message;

    bool operator==(const ContentProblem&) const = default;
};

// The largest description file read (a real one holds a few kilobytes of text).
inline constexpr std::size_t max_description_bytes = 4u << 20;

// Reads a description file in three attempts of growing tolerance: strict JSON, JSON5, and JSON5
// of a copy whose raw tabs and line breaks inside strings are escaped. Byte-order marks (any
// number of U+FEFF at the start) are dropped; UTF-16 and Windows-1252 files are decoded first.
// Fails with Io when the file cannot be read or is larger than max_description_bytes, Json with
// the last JSON5 complaint otherwise.
std::expected<json, CoreError> read_json_lenient(const std::filesystem::path& path);

// The same attempts on text that is already decoded (the complaint alone on failure).
std::expected<json, std::string> parse_description(std::string_view text);

// Inside quoted strings: a TAB becomes \t, a line feed \n, a carriage return is dropped. Outside
// them a number with leading zeros loses them ("number": 007 -> 7, 00 -> 0).
std::string repair_json_strings(std::string_view text);

// A text member trimmed of Unicode white space (none when that leaves nothing), or a number
// member's decimal text ("911", "250.0"). Anything else, and a value that is not an object: none.
std::optional<std::string> json_text_field(const json& value, std::string_view key);

// A text member holding exactly a base-10 64-bit integer (trimmed, optional sign), or a number
// member (floats truncated toward zero, saturating). Anything else: none.
std::optional<std::int64_t> json_int_field(const json& value, std::string_view key);

// "ks_ferrari_f40_s3" -> "Ks Ferrari F40 S3": split at '_' and '-', each piece's first character
// upper-cased by the full Unicode mapping, joined with blanks.
std::string title_from_id(std::string_view id);

// Removes HTML tags; <p>, </p> and tags beginning with "br" become a line feed; then character
// references (&amp;, &quot;, &nbsp;, &#39;, &#xF3;, ...) become their characters; the result is
// trimmed. A '<' without a later '>' stays, and so does an unknown or invalid reference.
std::string strip_html_tags(std::string_view text);

// The text lower-cased by the full Unicode rules (the catalogues' sort key).
std::string unicode_lower(std::string_view text);

// The last component of a path as text, with bytes that are not UTF-8 replaced by U+FFFD.
std::string file_name_text(const std::filesystem::path& path);

// Whether the last component of a path is valid UTF-8.
bool file_name_is_utf8(const std::filesystem::path& path);

// The real sub-folders of a folder (symbolic links and files passed over), ordered by name bytes;
// empty when the folder cannot be listed.
std::vector<std::filesystem::path> list_subdirs(const std::filesystem::path& dir);

// True when the folder cannot be listed or holds no entry.
bool dir_is_empty(const std::filesystem::path& dir);

// True when the path exists (links followed) and is not a folder; a failed query gives false.
bool is_file(const std::filesystem::path& path);

} // namespace ac::core
