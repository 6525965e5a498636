#pragma once
// Numbers met by the SAX readers of this library, taken at the width of their member.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

namespace ac::telemetry::detail {

// A JSON number token with a fraction or exponent as a 32-bit float, rounded once from the text.
// A value too large for 32 bits is refused (it would come back as null and damage the file).
inline std::optional<float> f32_from_token(double parsed, const std::string& text) {
    // The parsed double rounds to the right float unless it lies exactly halfway between two
    // floats (then the text decides): checked cheaply, the text read again only then.
    {
        const float g = static_cast<float>(parsed);
        if (std::isfinite(g)) {
            const double dg = g;
            if (dg == parsed) return g;
            const float other = std::nextafter(g, parsed > dg ? HUGE_VALF : -HUGE_VALF);
            if (std::isfinite(other) && std::fabs(parsed - dg) != std::fabs(static_cast<double>(other) - parsed)) return g;
        }
    }
    float f = 0;
    auto res = std::from_chars(text.data(), text.data() + text.size(), f);
    if (res.ec == std::errc() && std::isfinite(f)) return f;
    // Out of range: an underflow rounds towards zero from the parsed double; an overflow is refused.
    const float g = static_cast<float>(parsed);
    if (std::isfinite(g)) return g;
    return std::nullopt;
}

inline std::optional<double> f64_from_token(double parsed) {
    if (std::isfinite(parsed)) return parsed;
    return std::nullopt;
}

} // namespace ac::telemetry::detail
