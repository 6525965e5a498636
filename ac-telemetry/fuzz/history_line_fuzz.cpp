// The history reader on arbitrary file content: never crashes, and every entry it reads is
// written and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ac/telemetry/history.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& e : ac::telemetry::parse_history_text(text)) {
        auto back = ac::telemetry::parse_history_line(ac::telemetry::write_history_entry(e));
        if (!back || !(*back == e)) std::abort();
    }
    return 0;
}
