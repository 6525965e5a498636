// Fuzzes the option annotation grammar: the first line of the input is the default value, the
// rest the annotation. Every input gives option parts or the hidden verdict, and a range never has
// its minimum above its maximum.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ac/core/csp/annotations.hpp"
#include "ac/core/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = ac::core::decode_text(std::string_view(reinterpret_cast<const char*>(data), size));
    std::string_view all(text);
    auto nl = all.find('\n');
    std::string_view default_value = nl == std::string_view::npos ? std::string_view() : all.substr(0, nl);
    std::string_view annotation = nl == std::string_view::npos ? all : all.substr(nl + 1);
    auto parts = ac::core::read_option_annotation("FUZZ_KEY_1", default_value, annotation);
    if (parts) {
        if (const auto* r = std::get_if<ac::core::RangeKind>(&parts->kind); r && r->min > r->max) std::abort();
    }
    (void)ac::core::humanize_key(annotation);
    (void)ac::core::split_label_note(annotation);
    return 0;
}
