#pragma once
// Small helpers for reading records out of parsed JSON with exact kinds: what was found versus
// what was expected, in the words the player sees in a refusal.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ac/core/json.hpp"

namespace app::launch::detail {

inline std::string describe_json(const nlohmann::json& v) {
    using T = nlohmann::json::value_t;
    switch (v.type()) {
    case T::null: return "null";
    case T::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case T::string: return "string " + ac::core::dump_json(v);
    case T::number_integer:
    case T::number_unsigned: return "integer `" + v.dump() + "`";
    case T::number_float: return "floating point `" + ac::core::format_f64(v.get<double>()) + "`";
    case T::object: return "map";
    case T::array: return "sequence";
    default: return "value";
    }
}

inline std::string kind_error(const nlohmann::json& found, const char* expected) {
    return "invalid type: " + describe_json(found) + ", expected " + expected;
}

// An integer written without fraction or exponent, within [0, max].
inline std::optional<std::uint64_t> json_unsigned(const nlohmann::json& v, std::uint64_t max) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u <= max) return u;
        return std::nullopt;
    }
    if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        if (i >= 0 && static_cast<std::uint64_t>(i) <= max) return static_cast<std::uint64_t>(i);
    }
    return std::nullopt;
}

// An integer written without fraction or exponent, within the signed 64-bit range.
inline std::optional<std::int64_t> json_signed(const nlohmann::json& v) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(u);
        return std::nullopt;
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::nullopt;
}

inline std::string range_error(const nlohmann::json& found, std::uint64_t max) {
    if (found.is_number_integer() || found.is_number_unsigned())
        return "invalid value: " + describe_json(found) + ", expected an integer from 0 to " + std::to_string(max);
    return kind_error(found, ("an integer from 0 to " + std::to_string(max)).c_str());
}

// Only spaces, tabs, carriage returns and line feeds around the value; nlohmann itself would also
// skip a byte-order mark, which these formats refuse.
inline bool plain_json_whitespace_edges(std::string_view text) {
    return !(text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
             static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF);
}

} // namespace app::launch::detail
