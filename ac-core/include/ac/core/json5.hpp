#pragma once
// A small JSON5 reader for the game's description files.
//
// It accepts exactly the JSON5 grammar: `//` and `/* */` comments, trailing commas, single- and
// double-quoted strings with the JavaScript escapes (\x, \u with surrogate pairs, \v, \0, line
// continuations), unquoted identifier keys, hexadecimal numbers, leading or trailing decimal
// points, a leading '+', and Infinity/NaN. Infinity and NaN become null. Integers stay integers
// (signed or unsigned 64-bit, a float beyond that); a key given twice keeps its last value.
//
// The input must be UTF-8. The reader never throws on any input and nests at most
// `json5_max_depth` arrays and objects deep.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "ac/core/json.hpp"

namespace ac::core {

inline constexpr std::size_t json5_max_depth = json_max_depth;

// The value, or a complaint such as "invalid character 'x' at line 3, column 7".
std::expected<json, std::string> parse_json5(std::string_view text);

} // namespace ac::core
