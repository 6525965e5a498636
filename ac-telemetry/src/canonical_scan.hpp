#pragma once
// A direct scan of JSON text in the exact form this library's writers produce (members in order,
// no whitespace inside, strings without escapes). It takes only what it is certain of; the caller
// hands anything else to its general reader, which gives the same result for every text the scan
// accepts.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "decimal.hpp"

namespace ac::telemetry::detail {

class Scanner {
public:
    explicit Scanner(std::string_view text) : s_(text) {}

    bool lit(std::string_view l) {
        if (s_.substr(i_, l.size()) != l) return false;
        i_ += l.size();
        return true;
    }
    bool boolean(bool& out) {
        if (lit("true")) out = true;
        else if (lit("false")) out = false;
        else return false;
        return true;
    }
    // JSON whitespace, then the end of the text.
    bool end() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
        return i_ == s_.size();
    }
    // A string without escapes or control characters (the text is valid UTF-8 already).
    bool text(std::string& out) {
        if (!lit("\"")) return false;
        const std::size_t b = i_;
        while (i_ < s_.size() && s_[i_] != '"') {
            const auto c = static_cast<unsigned char>(s_[i_]);
            if (c < 0x20 || c == '\\') return false;
            ++i_;
        }
        if (i_ >= s_.size()) return false;
        out.assign(s_.substr(b, i_ - b));
        ++i_;
        return true;
    }
    // One JSON number token: its text, and whether it is whole (no fraction, no exponent).
    bool token(std::string_view& tok, bool& whole) {
        const std::size_t b = i_;
        std::size_t j = i_;
        if (j < s_.size() && s_[j] == '-') ++j;
        if (j >= s_.size() || !digit(s_[j])) return false;
        if (s_[j] == '0') ++j;
        else
            while (j < s_.size() && digit(s_[j])) ++j;
        whole = true;
        if (j < s_.size() && s_[j] == '.') {
            whole = false;
            ++j;
            if (j >= s_.size() || !digit(s_[j])) return false;
            while (j < s_.size() && digit(s_[j])) ++j;
        }
        if (j < s_.size() && (s_[j] == 'e' || s_[j] == 'E')) {
            whole = false;
            ++j;
            if (j < s_.size() && (s_[j] == '+' || s_[j] == '-')) ++j;
            if (j >= s_.size() || !digit(s_[j])) return false;
            while (j < s_.size() && digit(s_[j])) ++j;
        }
        tok = s_.substr(b, j - b);
        i_ = j;
        return true;
    }
    // A whole number of type T that fits.
    template <class T>
    bool whole(T& out) {
        std::string_view tok;
        bool is_whole = false;
        if (!token(tok, is_whole) || !is_whole) return false;
        return full(std::from_chars(tok.data(), tok.data() + tok.size(), out), tok);
    }
    // Any number at the width of F, rounded once from its text; whole numbers as the general
    // reader takes them (through a 64-bit integer); values out of range are left to it. The
    // writers' short decimals (60.3, -0.13) are read in the same pass that finds their end.
    template <class F>
    bool number(F& out) {
        if (short_decimal(out)) return true;
        std::string_view tok;
        bool is_whole = false;
        if (!token(tok, is_whole)) return false;
        if (is_whole) {
            std::int64_t v = 0;
            if (!full(std::from_chars(tok.data(), tok.data() + tok.size(), v), tok)) return false;
            out = static_cast<F>(v);
            return true;
        }
        return read_decimal(tok, out);
    }

private:
    static bool digit(char c) { return c >= '0' && c <= '9'; }

    // A number without exponent of at most 19 digits, with a fraction that read_decimal's quick
    // way takes: read at once. False, with nothing taken, for anything else.
    template <class F>
    bool short_decimal(F& out) {
        const char* const s = s_.data();
        const std::size_t n = s_.size();
        std::size_t j = i_;
        const bool negative = j < n && s[j] == '-';
        if (negative) ++j;
        if (j >= n || !digit(s[j])) return false;
        std::uint64_t w = 0;
        int count = 0;
        if (s[j] == '0') {
            ++j;
        } else {
            for (; j < n && digit(s[j]); ++j, ++count) w = w * 10 + static_cast<std::uint64_t>(s[j] - '0');
        }
        if (j >= n || s[j] != '.') return false; // a whole number, or an exponent: the long way
        ++j;
        int fraction = 0;
        for (; j < n && digit(s[j]); ++j, ++fraction) w = w * 10 + static_cast<std::uint64_t>(s[j] - '0');
        if (fraction == 0 || count + fraction > 19) return false;
        if (j < n && (s[j] == 'e' || s[j] == 'E')) return false;
        if (w > DecimalLimits<F>::kMantissa || fraction > DecimalLimits<F>::kPowers) return false;
        const F v = static_cast<F>(w) / kPowersOfTen<F>[static_cast<std::size_t>(fraction)];
        out = negative ? -v : v;
        i_ = j;
        return true;
    }
    static bool full(std::from_chars_result r, std::string_view tok) {
        return r.ec == std::errc() && r.ptr == tok.data() + tok.size();
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

} // namespace ac::telemetry::detail
