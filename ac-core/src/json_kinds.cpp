/*
 * Reads whole numbers out of JSON values with range checks, and words the errors for values of the
 * wrong kind or size. The readers return an empty optional instead of a message; the text is built
 * separately from the same value.
 */
#include "ac/core/json_kinds.hpp"

#include "ac/core/json.hpp"

namespace ac::core {

// Names the kind of value and, for scalars other than null, its content; arrays and objects are
// named by kind alone, which keeps messages short.
std::string describe_json_value(const nlohmann::ordered_json& v) {
    using T = nlohmann::ordered_json::value_t;
    switch (v.type()) {
    case T::null: return "null";
    case T::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case T::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case T::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case T::number_float: return "floating point `" + format_f64(v.get<double>()) + "`";
    case T::string: {
        std::string out = "string ";
        append_json_string(out, v.get_ref<const std::string&>());
        return out;
    }
    case T::array: return "a sequence";
    case T::object: return "a map";
    default: return "a value";
    }
}

std::string invalid_json_type(const nlohmann::ordered_json& v, std::string_view expected) {
    return "invalid type: " + describe_json_value(v) + ", expected " + std::string(expected);
}

std::optional<std::uint64_t> json_unsigned(const nlohmann::ordered_json& v, std::uint64_t max) {
    // The unsigned test must come first, because nlohmann's is_number_integer is also true for
    // unsigned values, and reading one above the int64 maximum as signed would make it negative.
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u <= max) return u;
        return std::nullopt;
    }
    if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        if (i >= 0 && static_cast<std::uint64_t>(i) <= max) return static_cast<std::uint64_t>(i);
    }
    // Floats end here even when whole, so 3.0 is not accepted as 3.
    return std::nullopt;
}

std::optional<std::int64_t> json_signed(const nlohmann::ordered_json& v) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        // Compared as unsigned before the cast, so 2^63 is refused and does not wrap to a negative
        // number.
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
        return std::nullopt;
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::nullopt;
}

// A whole number gets "invalid value", since its kind is right; the rest get "invalid type". With
// max 255, 300 gives "invalid value: integer `300`, expected an integer from 0 to 255".
std::string json_range_error(const nlohmann::ordered_json& found, std::uint64_t max) {
    const std::string expected = "an integer from 0 to " + std::to_string(max);
    if (found.is_number_integer() || found.is_number_unsigned())
        return "invalid value: " + describe_json_value(found) + ", expected " + expected;
    return invalid_json_type(found, expected);
}

} // namespace ac::core
