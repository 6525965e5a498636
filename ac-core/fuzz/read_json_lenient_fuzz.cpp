// libFuzzer harness for the reader of the game's description files: any bytes, as read from
// ui_car.json, go through the same decoding and three parse attempts as read_json_lenient. The
// reader must never crash, hang or recurse without bound; what it accepts must be writable.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ac/core/content_readers.hpp"
#include "ac/core/json5.hpp"
#include "ac/core/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = ac::core::decode_text(bytes);
    (void)ac::core::title_from_id(text);
    auto value = ac::core::parse_description(text);
    if (value) {
        (void)ac::core::dump_json(*value);
        (void)ac::core::json_text_field(*value, "name");
        (void)ac::core::json_int_field(*value, "year");
        (void)ac::core::json_tags(*value);
        if (auto d = ac::core::json_text_field(*value, "description")) (void)ac::core::strip_html_tags(*d);
    }
    // The JSON5 reader on its own sees text that is not UTF-8 too.
    (void)ac::core::parse_json5(bytes);
    (void)ac::core::repair_json_strings(bytes);
    return 0;
}
