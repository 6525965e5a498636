#pragma once
// The game's INI files: read into a document, looked up and changed, written back.
//
// Reading: the file is decoded with decode_text and split at '\n'. A line that is empty or starts
// with ';' or "//" is a comment; otherwise it ends before the first ';' or the first "//" that does
// not follow a ':' (so web addresses survive). "[name]" opens a section (a repeated header keeps
// its place but drops the keys read so far), "key = value" lines belong to the current section (a
// repeated key takes the later value in its first place); everything else is skipped.
//
// Writing keeps what players write by hand. A document read from a file remembers that file's
// lines: every comment, blank line, empty section, unknown line and line end is written back as it
// was, in the file's own encoding. Only the lines of keys whose value changed are rewritten (in
// place, keeping the spacing around '=' and a note after the value); a removed key loses its line;
// a removed section loses its header, keys and blank lines (its notes stay); a new key goes after
// the last key of its section (after the header when it has none). A section made anew (a new
// name, or a section put in place of one read) is written where it stands in the document, a new
// one so at the end, with a blank line before and after. New lines take the file's first line end.
// A document made from nothing is written as "[name]\r\n", "key=value\r\n" per key and a blank line
// after each section, leaving out sections without keys, as UTF-8 without byte-order mark. In new
// or changed lines ';', '[', ']' and control characters in values are written as '_'. The file is
// replaced atomically.
#include "ac/core/error.hpp"
#include "ac/core/ordered_map.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <cstddef>
#include <string_view>

namespace ac::core {

// Keys to values in insertion order; keys compared exactly.
struct IniSection : OrderedMap<std::string> {
    // For a section read from a file: the line of its header, so that a write keeps its block of
    // lines. A section made anew has none; it does not count for equality.
    std::size_t source_line = static_cast<std::size_t>(-1);
};

// The lines of the text a document was read from.
struct IniSource;

// Section names to sections in insertion order; names compared exactly. Two documents are equal
// when their sections are; the text they were read from does not count.
struct IniDocument : OrderedMap<IniSection> {
    std::shared_ptr<const IniSource> source;
};

// The largest INI file read: the game's own are a few kilobytes, the patch's a few hundred.
inline constexpr std::size_t max_ini_bytes = 8u << 20;

// Files.
// A missing file (or folder) gives an empty document; any other failure is Io with the file's path,
// a file larger than max_ini_bytes included.
std::expected<IniDocument, CoreError> read_ini(const std::filesystem::path& path);
// Fails with Io naming the folder it cannot create or the file it cannot write; a key or section
// name that would break a line ('=', '[', ']' or a control character) is refused before anything
// is written. A failed write leaves the old file whole.
std::expected<void, CoreError> write_ini(const IniDocument& doc, const std::filesystem::path& path);
// For a file the program writes whole (race.ini): written as a document made from nothing, as
// the program always wrote it, unless the player left notes in it; then as write_ini keeps them.
std::expected<void, CoreError> write_ini_whole(const IniDocument& doc, const std::filesystem::path& path);
// The same two steps on text (parse_ini takes the text as UTF-8; render_ini gives the bytes in
// the encoding the file was read in).
IniDocument parse_ini(std::string_view text);
// The bytes write_ini writes, or the message refusing a name.
std::expected<std::string, std::string> render_ini(const IniDocument& doc);
// True when a value written into an INI file reads back as exactly itself: it holds no ';', '['
// or ']' (written as '_'), no control character, nothing the reader takes for a comment, and no
// white space at either end.
bool ini_value_round_trips(std::string_view value);
// True when the text the document was read from holds anything but sections, keys and blank lines
// (a comment, a note after a value, a line the reader skips).
bool ini_has_notes(const IniDocument& doc);

// Sections.
const IniSection* ini_section(const IniDocument& doc, std::string_view name);
// The section, appended empty at the end when absent.
IniSection& ini_section_mut(IniDocument& doc, std::string_view name);
std::optional<IniSection> ini_insert_section(IniDocument& doc, std::string_view name, IniSection section);
std::optional<IniSection> ini_remove_section(IniDocument& doc, std::string_view name);
// Removes every section named <prefix>_<n> where n is an unsigned 32-bit decimal (optional '+',
// digits only) not below `limit`.
void ini_remove_numbered_sections(IniDocument& doc, std::string_view prefix, std::uint32_t limit);

// Values.
std::optional<std::string> ini_get(const IniDocument& doc, std::string_view section, std::string_view key);
// The trimmed value; none when missing, empty or exactly "0".
std::optional<std::string> ini_get_nonzero(const IniSection& section, std::string_view key);
std::optional<std::string> ini_section_insert(IniSection& section, std::string_view key, std::string value);
std::optional<std::string> ini_remove_key(IniSection& section, std::string_view key);
// None when missing; true for a trimmed value of "1", "on", "yes", "true", "TRUE" or "True".
std::optional<bool> ini_get_flag(const IniSection& section, std::string_view key);
void ini_set_string(IniSection& section, std::string_view key, std::string_view value);
void ini_set_int(IniSection& section, std::string_view key, std::int64_t value);
void ini_set_float(IniSection& section, std::string_view key, double value);
void ini_set_flag(IniSection& section, std::string_view key, bool value);

// Number texts, independent of the locale.
std::string format_int(std::int64_t value);
// Whole numbers below 1e15 without a point (2.0 -> "2", -0.0 -> "0"); otherwise four decimals with
// trailing zeros and point removed (1.23456 -> "1.2346", -0.00001 -> "-0"); "NaN", "inf", "-inf".
std::string format_ini_float(double value);

} // namespace ac::core
