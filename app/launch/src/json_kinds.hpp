#pragma once
// Small helpers for reading records out of parsed JSON with exact kinds (the game data core's).
#include <string>
#include <string_view>

#include "ac/core/json_kinds.hpp"
#include "app/args.hpp"

namespace app::launch::detail {

using Json = app::args::Json;
using ac::core::json_signed;
using ac::core::json_unsigned;
using ac::core::starts_with_bom;

inline std::string kind_error(const Json& found, std::string_view expected) {
    return ac::core::invalid_json_type(found, expected);
}
inline std::string range_error(const Json& found, std::uint64_t max) { return ac::core::json_range_error(found, max); }

} // namespace app::launch::detail
