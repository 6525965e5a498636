#pragma once
// Small helpers for reading records out of parsed JSON with exact kinds.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "app/args.hpp"

namespace app::launch::detail {

using Json = app::args::Json;

inline std::string kind_error(const Json& found, std::string_view expected) {
    return app::args::invalid_type(found, expected);
}

// An integer written without fraction or exponent, within [0, max].
inline std::optional<std::uint64_t> json_unsigned(const Json& v, std::uint64_t max) {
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
inline std::optional<std::int64_t> json_signed(const Json& v) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(u);
        return std::nullopt;
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::nullopt;
}

inline std::string range_error(const Json& found, std::uint64_t max) {
    const std::string expected = "an integer from 0 to " + std::to_string(max);
    if (found.is_number_integer() || found.is_number_unsigned())
        return "invalid value: " + app::args::describe(found) + ", expected " + expected;
    return kind_error(found, expected);
}

// A byte-order mark, which nlohmann would skip but these formats refuse.
inline bool starts_with_bom(std::string_view text) { return text.starts_with("\xEF\xBB\xBF"); }

} // namespace app::launch::detail
