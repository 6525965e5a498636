#pragma once
#include "ac/core/json.hpp"

#include <string>
#include <vector>

namespace ac::core {

// The `tags` of a parsed description: every string element trimmed of white space, empty ones and
// elements of other kinds dropped, order and duplicates kept. Empty when the description is not
// an object or its `tags` is not an array.
std::vector<std::string> json_tags(const json& description);

} // namespace ac::core
