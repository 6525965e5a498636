// The history reader on arbitrary file content: never crashes, its fast path and the general
// reader agree to the bit on every line, and every entry it reads is written and read back
// unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ac/telemetry/history.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (std::size_t pos = 0; pos <= text.size();) {
        std::size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
        auto fast = ac::telemetry::parse_history_line(line);
        auto general = ac::telemetry::parse_history_line_general(line);
        if (fast.has_value() != general.has_value()) std::abort();
        if (fast && ac::telemetry::write_history_entry(*fast) != ac::telemetry::write_history_entry(*general)) std::abort();
    }
    for (const auto& e : ac::telemetry::parse_history_text(text)) {
        auto back = ac::telemetry::parse_history_line(ac::telemetry::write_history_entry(e));
        if (!back || !(*back == e)) std::abort();
    }
    return 0;
}
