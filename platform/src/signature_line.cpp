/*
 * Decides whether a line of the form "status|distinguished name" reports a valid signature by a
 * given organisation. The name is split into attributes, and one O value must equal the
 * organisation exactly.
 */
#include "vyre/platform/trust.hpp"

#include <utility>

namespace vyre::platform {

namespace {

std::string trim(std::string_view s) {
    const char* ws = " \t\r\n\v\f";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(ws);
    return std::string(s.substr(b, e - b + 1));
}

// The attributes of a distinguished name "CN=a, O=b, ..." (values may be double-quoted).
std::vector<std::pair<std::string, std::string>> dn_attributes(std::string_view dn) {
    std::vector<std::pair<std::string, std::string>> out;
    std::string part;
    bool quoted = false;
    auto flush = [&] {
        auto eq = part.find('=');
        if (eq != std::string::npos) {
            std::string key = trim(std::string_view(part).substr(0, eq));
            std::string raw = trim(std::string_view(part).substr(eq + 1));
            std::string value;
            if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
                for (std::size_t i = 1; i + 1 < raw.size(); ++i) {
                    // A doubled quote inside a quoted value stands for one: "a""b" gives a"b. The
                    // bound keeps the closing quote out of such a pair.
                    if (raw[i] == '"' && i + 2 < raw.size() && raw[i + 1] == '"') ++i;
                    value.push_back(raw[i]);
                }
            } else {
                value = raw;
            }
            out.emplace_back(std::move(key), std::move(value));
        }
        part.clear();
    };
    for (char c : dn) {
        // A doubled quote flips this twice, so commas later in the value still do not split it.
        if (c == '"') quoted = !quoted;
        if (c == ',' && !quoted) {
            flush();
            continue;
        }
        part.push_back(c);
    }
    // The last attribute has no comma after it.
    flush();
    return out;
}


} // namespace

bool is_valid_signature_of(std::string_view line, std::string_view organisation) {
    const std::string text = trim(line);
    const auto bar = text.find('|');
    if (bar == std::string::npos) return false;
    // The status must match exactly: "Valid |..." with a space before the bar is refused.
    if (std::string_view(text).substr(0, bar) != "Valid") return false;
    for (const auto& [key, value] : dn_attributes(std::string_view(text).substr(bar + 1)))
        if (key == "O" && value == organisation) return true;
    return false;
}

} // namespace vyre::platform
