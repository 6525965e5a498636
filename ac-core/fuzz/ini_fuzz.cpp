// Reading an INI file from any bytes: decoding never yields invalid UTF-8 and reading never fails.
// Writing keeps the player's text: a document written without changes gives back the very bytes it
// was read from, and after a few changes (a value set, a key removed, a key and a section added)
// the written text reads back as the changed document. Both hold for every input without repeated
// sections or repeated keys in a section (those are merged on reading, so their text cannot stay).
#include "ac/core/ini.hpp"
#include "ac/core/json.hpp"
#include "ac/core/text.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void fail(const char* what) {
    std::fputs(what, stderr);
    std::fputc('\n', stderr);
    std::abort();
}

// The reader's own rules, kept apart from it: true when a section header or a key within one
// section comes twice.
bool has_repeats(std::string_view text) {
    using ac::core::trim_ws;
    std::set<std::string> sections;
    std::set<std::string> keys;
    bool in_section = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string_view line =
            text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        if (line.empty() || line[0] == ';' || line.starts_with("//"))
            continue;
        for (std::size_t i = 1; i < line.size(); ++i)
            if (line[i] == ';' ||
                (line[i] == '/' && i + 1 < line.size() && line[i + 1] == '/' && line[i - 1] != ':')) {
                line = line.substr(0, i);
                break;
            }
        line = trim_ws(line);
        if (line.empty())
            continue;
        if (line[0] == '[') {
            std::string_view rest = line.substr(1);
            if (!sections.insert(std::string(rest.substr(0, rest.find(']')))).second)
                return true;
            keys.clear();
            in_section = true;
            continue;
        }
        std::size_t eq = line.find('=');
        if (!in_section || eq == std::string_view::npos)
            continue;
        std::string_view key = trim_ws(line.substr(0, eq));
        if (!key.empty() && !keys.insert(std::string(key)).second)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ac::core;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = decode_text(bytes);
    if (!is_valid_utf8(text))
        fail("decode_text gave invalid UTF-8");
    IniDocument doc = parse_ini(text);
    for (const auto& [name, section] : doc)
        for (const auto& [key, value] : section)
            if (key.empty() || key.find('=') != std::string::npos || trim_ws(key).size() != key.size() ||
                trim_ws(value).size() != value.size())
                fail("a key or value kept its blanks or an '='");

    // Any bytes at all, read as they are.
    const IniDocument raw = parse_ini(bytes);
    if (has_repeats(bytes))
        return 0;
    auto same = render_ini(raw);
    if (!same)
        fail("a document read from text cannot be written back unchanged");
    if (*same != bytes)
        fail("writing an unchanged document changed its bytes");

    // A few changes, chosen by the input.
    IniDocument changed = raw;
    const std::size_t pick = size == 0 ? 0 : data[0];
    if (!changed.empty()) {
        const auto& [name, section] = changed.entries()[pick % changed.size()];
        IniSection& s = ini_section_mut(changed, name);
        if (!s.empty()) {
            const std::string first = s.entries()[pick % s.size()].first;
            ini_set_string(s, first, "v" + std::to_string(size));
            if (s.size() > 1)
                ini_remove_key(s, s.entries()[(pick + 1) % s.size()].first);
        }
        ini_set_string(s, "FUZZ_ADDED", "a");
    }
    ini_set_int(ini_section_mut(changed, "FUZZ_NEW_SECTION"), "n", static_cast<std::int64_t>(size));
    auto written = render_ini(changed);
    if (!written)
        fail("a changed document cannot be written");
    if (!(parse_ini(*written) == changed))
        fail("the written text reads back as another document");
    return 0;
}
