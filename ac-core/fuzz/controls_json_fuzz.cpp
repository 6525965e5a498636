// The Controls record from any JSON: decoding never fails other than with a message, and a value
// that decodes is written and decoded again to the same value.
#include "ac/core/controls/json.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ac::core;
    auto parsed = ordered_json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded())
        return 0;
    auto decoded = controls::controls_from_json(parsed);
    if (!decoded) {
        if (decoded.error().empty())
            std::abort();
        return 0;
    }
    const ordered_json written = controls::to_json(*decoded);
    (void)dump_json(written);
    auto again = controls::controls_from_json(written);
    if (!again) {
        // Only a gamma that is not finite is written as null, and JSON cannot carry one.
        std::fprintf(stderr, "written value does not decode: %s\n", again.error().c_str());
        std::abort();
    }
    if (!(*again == *decoded)) {
        std::fputs("decoding the written value changed it\n", stderr);
        std::abort();
    }
    return 0;
}
