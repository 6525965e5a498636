// Decoding drive preferences from any JSON text: the normalized record stays inside its ranges,
// normalizing twice changes nothing, and the written form reads back to the same record.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "ac/core/json.hpp"
#include "app/launch/session_prefs.hpp"

namespace {
// Aborts so that the fuzzer records the input as a crash. Unlike assert, it also works in builds
// that define NDEBUG.
void check(bool ok, const char* what) {
    if (ok) return;
    std::fputs(what, stderr);
    std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace app::launch;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = ac::core::parse_json_strict_ordered(text);
    if (!parsed) return 0;
    auto prefs = session_prefs_from_json(*parsed);
    if (!prefs) return 0;
    auto p = normalize_session_prefs(*prefs);
    check(p.duration <= 600 && p.tc <= 2 && p.abs <= 2, "integer out of range\n");
    // Four times the hour must be whole, so only quarter hours pass: 8.25 gives 33, while 8.1
    // gives 32.4 and fails.
    check(p.hour >= 8 && p.hour <= 18 && std::fmod(p.hour * 4, 1.0) == 0, "hour out of range\n");
    // A NaN fails these comparisons too, so it can't slip through as a value in range.
    check(p.wind_dir >= 0 && p.wind_dir <= 360 && p.wind >= 0 && p.wind <= 40, "wind out of range\n");
    check(p.ambient >= 0 && p.ambient <= 40, "ambient out of range\n");
    check(normalize_session_prefs(p) == p, "normalizing twice changed the record\n");
    // The normalized record is written, not the decoded one. If the text did not parse, value()
    // would throw and end the run as a failure too.
    auto back = session_prefs_from_json(ac::core::parse_json_strict_ordered(
                                            ac::core::dump_json(session_prefs_to_json(p), ac::core::JsonStyle::Pretty))
                                            .value());
    check(back.has_value() && *back == p, "the written record reads back differently\n");
    return 0;
}
