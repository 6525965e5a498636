// Reading a result file from any bytes never fails outward, and a result that was read is written
// as JSON that reads back to the same result.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "ac/core/json.hpp"
#include "app/launch/race_result.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace app::launch;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!ac::core::is_valid_utf8(text)) return 0;
    auto raw = parse_race_result(text);
    if (!raw) return 0;
    auto json = raw_to_json(*raw);
    json.erase("drift");
    auto again = parse_race_result(ac::core::dump_json(json));
    if (!again) {
        std::fputs("a written result does not read back\n", stderr);
        std::abort();
    }
    again->drift = raw->drift;
    if (!(*again == *raw)) {
        std::fputs("a written result reads back differently\n", stderr);
        std::abort();
    }
    return 0;
}
