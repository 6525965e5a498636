// Reading an INI file from any bytes: decoding never yields invalid UTF-8, reading never fails,
// and once a document has been written and read back, writing and reading it again changes
// nothing (the writer cannot produce text that reads back differently a second time).
#include "ac/core/ini.hpp"
#include "ac/core/json.hpp"
#include "ac/core/text.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ac::core;
    const std::string text = decode_text(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!is_valid_utf8(text)) {
        std::fputs("decode_text gave invalid UTF-8\n", stderr);
        std::abort();
    }
    const IniDocument doc = parse_ini(text);
    for (const auto& [name, section] : doc)
        for (const auto& [key, value] : section)
            if (key.empty() || key.find('=') != std::string::npos || trim_ws(key).size() != key.size() ||
                trim_ws(value).size() != value.size()) {
                std::fputs("a key or value kept its blanks or an '='\n", stderr);
                std::abort();
            }

    auto first = render_ini(doc);
    if (!first)
        return 0;
    const IniDocument once = parse_ini(*first);
    auto second = render_ini(once);
    if (!second) {
        std::fputs("a document read back from written text cannot be written\n", stderr);
        std::abort();
    }
    const IniDocument twice = parse_ini(*second);
    if (!(once == twice)) {
        std::fputs("writing and reading again changed the document\n", stderr);
        std::abort();
    }
    return 0;
}
