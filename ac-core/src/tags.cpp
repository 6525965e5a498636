#include "ac/core/tags.hpp"

#include "ac/core/text.hpp"

namespace ac::core {

std::vector<std::string> json_tags(const json& description) {
    std::vector<std::string> out;
    if (!description.is_object())
        return out;
    auto it = description.find("tags");
    if (it == description.end() || !it->is_array())
        return out;
    for (const auto& el : *it) {
        if (!el.is_string())
            continue;
        std::string_view t = trim_ws(el.get_ref<const std::string&>());
        if (!t.empty())
            out.emplace_back(t);
    }
    return out;
}

} // namespace ac::core
