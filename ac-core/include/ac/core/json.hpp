#pragma once
// JSON reading and writing shared by every file and command of the program.
//
// - parse_json_strict: standard JSON, a member given twice in any object refuses the text, and so
//   does nesting deeper than json_max_depth.
// - dump_json: our own writer: floats in the shortest text that reads back to the same 64-bit
//   value, always with a fraction part or an exponent ("12.0", "1e21", "1.5e-7"), non-finite
//   floats as null, integers in plain decimal; invalid UTF-8 in strings is replaced by U+FFFD
//   instead of failing. Compact, or pretty with a two-space indent and no final line break.
// - f32: the value to store for a 32-bit float so that it is written in the shortest text that
//   reads back at 32 bits (0.1f is written 0.1).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ac::core {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

enum class JsonStyle { Compact, Pretty };

// The deepest nesting of arrays and objects that any JSON text of the program may have. Deeper
// texts are refused before a value is built (a value nested without end would exhaust the stack
// of the code that copies or writes it).
inline constexpr std::size_t json_max_depth = 256;

// True when the arrays and objects of the JSON text `text` nest deeper than `max_depth` (brackets
// inside strings do not count). Exact for valid JSON; a quick check before any other parser runs.
bool json_too_deep(std::string_view text, std::size_t max_depth = json_max_depth);
// "nesting deeper than 256 levels"
std::string json_too_deep_text();

std::expected<json, std::string> parse_json_strict(std::string_view text);
std::expected<ordered_json, std::string> parse_json_strict_ordered(std::string_view text);

// A number kept as the text it was written in ("12345678901234567890123", "1e5", "0.10"): a JSON
// value of its own kind (a binary value marked for it), which dump_json writes back unchanged. For
// files of other programs that the program edits, and for ids it must echo.
inline constexpr std::uint8_t kRawNumberSubtype = 0x4E;
// Standard JSON (a repeated key keeps its last value) in which every number that is not a 64-bit
// integer stays a raw number.
std::expected<json, std::string> parse_json_keeping_numbers(std::string_view text);
json raw_json_number(std::string_view text);
// The text of a raw number; none for any other value.
std::optional<std::string> raw_number_text(const json& value);

std::string dump_json(const json& value, JsonStyle style = JsonStyle::Compact);
std::string dump_json(const ordered_json& value, JsonStyle style = JsonStyle::Compact);

// A value that stands for JSON text written already (compact, valid UTF-8): dump_json writes the
// text as it is, wherever the value stands. For answers of megabytes that are written straight
// from their records, so that no tree of them is built only to be written out again.
ordered_json raw_json(std::string_view text);
// The text of a raw_json value; none for any other value.
std::optional<std::string_view> raw_json_text(const ordered_json& value);

// The float texts on their own.
std::string format_f64(double v); // "null" when not finite
std::string format_f32(float v);  // "null" when not finite

// A double that dump_json writes as the shortest text of the 32-bit float `v`.
double f32(float v);

// Appends `s` as a quoted JSON string, replacing invalid UTF-8 with U+FFFD.
void append_json_string(std::string& out, std::string_view s);
// The number of bytes append_json_string would add for `s`.
std::size_t json_string_size(std::string_view s);
// Writes what append_json_string would add for `s` at `at`, which has room for
// json_string_size(s) bytes; returns the end of what was written.
char* write_json_string(char* at, std::string_view s);

// Replaces every invalid UTF-8 sequence with U+FFFD (for names that must become JSON text).
std::string to_valid_utf8(std::string_view s);
bool is_valid_utf8(std::string_view s);

} // namespace ac::core
