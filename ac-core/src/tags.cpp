/*
 * Reads the "tags" member of a JSON description; a non-object or a missing member gives an empty
 * list.
 */
#include "ac/core/tags.hpp"

#include "description.hpp"

namespace ac::core {

std::vector<std::string> json_tags(const json& description) {
    if (!description.is_object()) return {};
    auto it = description.find("tags");
    if (it == description.end()) return {};
    detail::Member m = detail::member_of(*it);
    return detail::tags_member(m);
}

} // namespace ac::core
