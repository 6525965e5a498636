// libFuzzer harness for the reader of the game's description files: any bytes, as read from
// ui_car.json, go through the same decoding and three parse attempts as read_json_lenient. The
// reader must never crash, hang or recurse without bound; what it accepts must be writable. The
// one-pass reader of a few members must agree with the tree on every input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "../src/description.hpp"

#include "ac/core/content_readers.hpp"
#include "ac/core/json5.hpp"
#include "ac/core/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = ac::core::decode_text(bytes);
    (void)ac::core::title_from_id(text);
    auto value = ac::core::parse_description(text);
    {
        using namespace ac::core::detail;
        static constexpr std::string_view kKeys[] = {"name", "tags", "year", "description"};
        static constexpr std::string_view kSpecKeys[] = {"bhp", "weight"};
        static constexpr DescriptionSchema kSchema{kKeys, "specs", kSpecKeys};
        Description fast;
        const auto read = parse_description_members(text, kSchema, fast);
        if (read.has_value() != value.has_value()) std::abort();
        if (read) {
            Description slow;
            description_members(*value, kSchema, slow);
            if (fast != slow) std::abort();
        } else if (read.error() != value.error()) {
            std::abort();
        }
    }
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
