// The benchmark result reader on arbitrary text: never crashes, and any figures it gives are
// finite with an average above 0.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ac/telemetry/benchmark.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto f = ac::telemetry::parse_benchmark_log(text);
    if (f && (!std::isfinite(f->avg) || !std::isfinite(f->min) || !(f->avg > 0))) std::abort();
    return 0;
}
