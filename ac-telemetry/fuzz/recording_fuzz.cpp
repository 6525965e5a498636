// The recording reader on arbitrary file content: never crashes, its fast path and the general
// reader agree to the bit, and a recording it reads is written and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ac/telemetry/recording_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto r = ac::telemetry::parse_recording(text);
    auto general = ac::telemetry::parse_recording_general(text);
    if (r.has_value() != general.has_value()) std::abort();
    if (!r) return 0;
    if (ac::telemetry::recording_to_text(*r) != ac::telemetry::recording_to_text(*general)) std::abort();
    auto back = ac::telemetry::parse_recording(ac::telemetry::recording_to_text(*r));
    if (!back || !(*back == *r)) std::abort();
    return 0;
}
