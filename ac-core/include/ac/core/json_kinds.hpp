#pragma once
// Reading records out of parsed JSON with exact kinds, and the messages that say what was found and
// what was expected ("invalid type: string \"on\", expected a boolean").
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ac::core {

// "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"", "null", "a sequence", "a map".
std::string describe_json_value(const nlohmann::ordered_json& v);
std::string invalid_json_type(const nlohmann::ordered_json& v, std::string_view expected);

// An integer written without fraction or exponent, within [0, max].
std::optional<std::uint64_t> json_unsigned(const nlohmann::ordered_json& v, std::uint64_t max);
// An integer written without fraction or exponent, within the signed 64-bit range.
std::optional<std::int64_t> json_signed(const nlohmann::ordered_json& v);
// "invalid value: integer `300`, expected an integer from 0 to 255", or the kind's message.
std::string json_range_error(const nlohmann::ordered_json& found, std::uint64_t max);

// A byte-order mark, which nlohmann would skip but these formats refuse.
inline bool starts_with_bom(std::string_view text) { return text.starts_with("\xEF\xBB\xBF"); }

} // namespace ac::core
