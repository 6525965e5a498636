// The FPS log reader on arbitrary file content: never crashes, and a log it reads is written and
// read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ac/telemetry/fps_log.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto log = ac::telemetry::parse_fps_log(text);
    if (!log) return 0;
    auto back = ac::telemetry::parse_fps_log(ac::telemetry::write_fps_log(*log));
    if (!back || !(*back == *log)) std::abort();
    return 0;
}
