// car_profiles.json from any bytes: reading never throws, and a store that reads is written in a
// form that reads back to the same store and the same text.
#include "ac/core/controls/car_profiles.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ac::core::controls;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto store = parse_car_profiles(text);
    if (!store)
        return 0;
    // A gamma too large for a double reads as infinity and is written as 1.0: compare from the
    // first written form on.
    const std::string written = car_profiles_text(*store);
    auto again = parse_car_profiles(written);
    if (!again) {
        std::fputs("the written store does not read\n", stderr);
        std::abort();
    }
    if (car_profiles_text(*again) != written) {
        std::fputs("writing the store again changed its text\n", stderr);
        std::abort();
    }
    return 0;
}
