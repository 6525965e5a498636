#pragma once
// Decimal numbers of the telemetry files read and written the quick way where that is exact, and
// by the standard library's conversions elsewhere: the files hold hundreds of thousands of short
// decimals (a speed of 60.3, a pedal at 0.13), for which the general algorithms do far more work
// than needed. Both ways give the same bits and the same text.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

namespace ac::telemetry::detail {

template <class F>
struct DecimalLimits;
template <>
struct DecimalLimits<float> {
    static constexpr std::uint64_t kMantissa = std::uint64_t{1} << 24; // integers held exactly
    static constexpr int kPowers = 10;                                  // 10^10 = 2^10 * 5^10, 5^10 < 2^24
};
template <>
struct DecimalLimits<double> {
    static constexpr std::uint64_t kMantissa = std::uint64_t{1} << 53;
    static constexpr int kPowers = 22;
};

// The powers of ten that F holds exactly.
template <class F>
constexpr auto kPowersOfTen = [] {
    std::array<F, DecimalLimits<F>::kPowers + 1> p{};
    F v = 1;
    for (auto& x : p) {
        x = v;
        v *= 10;
    }
    return p;
}();

// The value of a JSON number token (optional '-', digits, optional fraction, optional exponent:
// the scanner has checked its form) at the width of F, correctly rounded, as std::from_chars reads
// it. The quick way takes a token of at most 19 significant digits whose digits, as an integer,
// F holds exactly, and a power of ten it holds exactly: one multiplication or division of exact
// operands rounds once, to the right value. Anything else goes to from_chars. False when the
// value is out of F's range.
template <class F>
bool read_decimal(std::string_view tok, F& out) {
    const char* p = tok.data();
    const char* const end = p + tok.size();
    const bool negative = p != end && *p == '-';
    if (negative) ++p;
    std::uint64_t digits = 0;
    int significant = 0;
    int exp10 = 0;
    bool quick = true;
    const auto take = [&](char c) {
        if (digits == 0 && c == '0') return;
        if (++significant > 19) quick = false;
        else digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
    };
    for (; p != end && *p >= '0' && *p <= '9'; ++p) take(*p);
    if (p != end && *p == '.') {
        for (++p; p != end && *p >= '0' && *p <= '9'; ++p) {
            take(*p);
            --exp10;
        }
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        const bool minus = p != end && *p == '-';
        if (p != end && (*p == '+' || *p == '-')) ++p;
        int e = 0;
        for (; p != end && *p >= '0' && *p <= '9'; ++p) {
            if (e > 100000) quick = false; // far out of range either way
            else e = e * 10 + (*p - '0');
        }
        exp10 += minus ? -e : e;
    }
    if (quick && digits == 0) {
        out = negative ? -F(0) : F(0);
        return true;
    }
    if (quick && digits <= DecimalLimits<F>::kMantissa && exp10 >= -DecimalLimits<F>::kPowers &&
        exp10 <= DecimalLimits<F>::kPowers) {
        const F w = static_cast<F>(digits);
        const F v = exp10 >= 0 ? w * kPowersOfTen<F>[static_cast<std::size_t>(exp10)]
                               : w / kPowersOfTen<F>[static_cast<std::size_t>(-exp10)];
        out = negative ? -v : v;
        return true;
    }
    auto [q, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), out);
    return ec == std::errc() && q == tok.data() + tok.size() && std::isfinite(out);
}

// Appends the shortest text of v that reads back as v, for 1e-4 <= |v| < 1e6, in fixed notation
// with at least one decimal (12.0, 0.31, 899.9), as std::to_chars writes it there. The quick way
// looks for the fewest decimals k whose nearest k-decimal number reads back as v, checked with
// the exact reading above; it gives up when that number has too many digits for the check to be
// exact or for it to be the only candidate, and to_chars writes the text. False outside the range.
template <class F>
bool append_fixed_shortest(std::string& out, F v) {
    const F a = std::fabs(v);
    if (!(a >= F(1e-4) && a < F(1e6))) return false;
    // Below half the exactly held integers, k-decimal neighbours are further apart than the
    // values that read back as v, so at most one of them does.
    constexpr std::uint64_t kLimit = DecimalLimits<F>::kMantissa / 2;
    constexpr int kMaxDecimals = std::is_same_v<F, float> ? 7 : 15;
    for (int k = 0; k <= kMaxDecimals; ++k) {
        const double scaled = static_cast<double>(a) * static_cast<double>(kPowersOfTen<double>[static_cast<std::size_t>(k)]);
        if (!(scaled < static_cast<double>(kLimit))) break;
        const auto nearest = static_cast<std::uint64_t>(std::nearbyint(scaled));
        // For a float the product is exact; for a double it may be one off, so its neighbours are
        // tried too (only one of them can read back as v).
        std::uint64_t found = 0;
        bool hit = false;
        for (const std::int64_t d : {0, -1, 1}) {
            if constexpr (std::is_same_v<F, float>) {
                if (d != 0) break;
            }
            const std::uint64_t s = nearest + static_cast<std::uint64_t>(d);
            if (s >= kLimit || (d == -1 && nearest == 0)) continue;
            if (static_cast<F>(s) / kPowersOfTen<F>[static_cast<std::size_t>(k)] == a) {
                found = s;
                hit = true;
                break;
            }
        }
        if (!hit) continue;
        char digits[24];
        const auto res = std::to_chars(digits, digits + sizeof digits, found);
        const std::string_view d(digits, static_cast<std::size_t>(res.ptr - digits));
        if (std::signbit(v)) out += '-';
        const auto n = static_cast<int>(d.size());
        if (k == 0) {
            out += d;
            out += ".0";
        } else if (n > k) {
            out += d.substr(0, static_cast<std::size_t>(n - k));
            out += '.';
            out += d.substr(static_cast<std::size_t>(n - k));
        } else {
            out += "0.";
            out.append(static_cast<std::size_t>(k - n), '0');
            out += d;
        }
        return true;
    }
    char buf[48];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    const std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
    out += s;
    if (s.find('.') == std::string_view::npos) out += ".0";
    return true;
}

} // namespace ac::telemetry::detail
