/*
 * Turns JSON5 text into a JSON value in one forward pass, by recursive descent, or gives back a
 * message that names the line and column of the first fault. The parser methods share one byte
 * position and one error text: a method moves the position past what it accepted and returns true,
 * or records the complaint and returns false, which its callers pass straight up. White space and
 * comments are skipped by the containers and the entry point between tokens, so the value readers
 * expect to start right on a token. Character classes outside ASCII come from ICU.
 */
#include "ac/core/json5.hpp"

#include <charconv>
#include <cstdio>
#include <cmath>
#include <cstdint>
#include <limits>

#include <unicode/uchar.h>

#include "ac/core/text.hpp"

namespace ac::core {

namespace {

// Lies above 0x10FFFF, so the character tests below answer false for it and malformed bytes cannot
// pass as a space or a letter.
constexpr char32_t kInvalid = 0xFFFFFFFF;

struct Decoded {
    // Holds the code point, or kInvalid when the bytes do not form one.
    char32_t cp;
    // Bytes to step over. It is at least 1 even for malformed input, so loops that advance by it
    // cannot stall.
    std::size_t len;
};

// One UTF-8 sequence at s[i]; kInvalid with length 1 when it is not valid.
Decoded decode_at(std::string_view s, std::size_t i) {
    // Going through unsigned char keeps bytes from 0x80 up positive; a signed char would break the
    // range tests and the shifts.
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return {c, 1};
    std::size_t n;
    char32_t cp;
    // The lead byte gives the length and the top bits. 0xC0 and 0xC1 are left out because they
    // could only begin overlong forms of ASCII, which is why the two-byte case needs no lower
    // bound later.
    if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { n = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { n = 4; cp = c & 0x07; }
    else return {kInvalid, 1};
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (i + n > s.size()) return {kInvalid, 1};
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return {kInvalid, 1};
        // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends as
        // 0x20AC.
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Refuses overlong forms and values past the Unicode range. E0 80 80, for instance, decodes to
    // 0, which is below 0x800.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return {kInvalid, 1};
    if (cp >= 0xD800 && cp <= 0xDFFF) return {kInvalid, 1};
    return {cp, n};
}

// These four also end a line comment, but strings refuse just the first two when unescaped.
bool is_line_terminator(char32_t c) { return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029; }

bool is_white_space(char32_t c) {
    // Keeps kInvalid away from the ICU lookup, whose argument is a signed 32-bit type.
    if (c > 0x10FFFF) return false;
    switch (c) {
    case '\t': case '\v': case '\f': case ' ': case 0xA0: case 0xFEFF:
        return true;
    default:
        // The ASCII spaces are settled by the cases above, so the category lookup is needed just
        // for the rest.
        return c > 0x7F && u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
    }
}

// Tells whether a code point may open an unquoted key. ASCII is decided by ranges and the rest by
// Unicode category, with letters and letter numbers accepted.
bool is_id_start(char32_t c) {
    if (c > 0x10FFFF) return false;
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_';
    switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER: case U_LOWERCASE_LETTER: case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER: case U_OTHER_LETTER: case U_LETTER_NUMBER:
        return true;
    default:
        return false;
    }
}

bool is_id_continue(char32_t c) {
    if (c > 0x10FFFF) return false;
    if (is_id_start(c)) return true;
    if (c < 0x80) return c >= '0' && c <= '9';
    // The zero-width non-joiner and joiner are allowed inside a key but not at its start.
    if (c == 0x200C || c == 0x200D) return true;
    switch (u_charType(static_cast<UChar32>(c))) {
    case U_NON_SPACING_MARK: case U_COMBINING_SPACING_MARK: case U_DECIMAL_DIGIT_NUMBER:
    case U_CONNECTOR_PUNCTUATION:
        return true;
    default:
        return false;
    }
}

// Returns 0 to 15, or -1 for anything else; callers use the sign both as the digit test and as the
// end of a number.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Serves a single parse: the position and error are not reset, so a second run would go on from
// where the first stopped. The text is held as a view and must outlive the parser.
class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    std::expected<json, std::string> run() {
        json value;
        if (!skip_space() || !parse_value(value, 0) || !skip_space()) return std::unexpected(error_);
        // One value is the whole document; anything left after it and its trailing space is an
        // error, as with the second 1 in "1 1".
        if (pos_ < s_.size()) {
            fail_here();
            return std::unexpected(error_);
        }
        return value;
    }

private:
    std::string_view s_;
    // Byte offset of the next unread character, not a count of code points.
    std::size_t pos_ = 0;
    std::string error_;

    bool at_end() const { return pos_ >= s_.size(); }
    // Needs at_end() to be false, as there is no bounds check here.
    char peek() const { return s_[pos_]; }

    std::string where(std::size_t at) const {
        std::size_t line = 1, col = 1;
        for (std::size_t i = 0; i < at && i < s_.size();) {
            if (s_[i] == '\n') {
                ++line;
                col = 1;
                ++i;
            } else {
                i += decode_at(s_, i).len;
                ++col;
            }
        }
        return "line " + std::to_string(line) + ", column " + std::to_string(col);
    }

    // The complaint about whatever stands at `at`.
    bool fail_at(std::size_t at) {
        if (at >= s_.size()) {
            error_ = "unexpected end of input at " + where(at);
            return false;
        }
        const Decoded d = decode_at(s_, at);
        std::string shown;
        if (d.cp == kInvalid) {
            error_ = "invalid UTF-8 at " + where(at);
            return false;
        }
        // Visible ASCII is quoted as it is; spaces, control characters and non-ASCII are shown by
        // number, so a tab appears as U+0009.
        if (d.cp >= 0x21 && d.cp < 0x7F) {
            shown = "'";
            shown.push_back(static_cast<char>(d.cp));
            shown += "'";
        } else {
            char buf[16];
            std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(d.cp));
            shown = buf;
        }
        error_ = "invalid character " + shown + " at " + where(at);
        return false;
    }
    bool fail_here() { return fail_at(pos_); }

    // White space and comments.
    bool skip_space() {
        while (!at_end()) {
            const char c = peek();
            if (c == '/') {
                if (pos_ + 1 >= s_.size()) return fail_at(pos_ + 1);
                const char n = s_[pos_ + 1];
                if (n == '/') {
                    pos_ += 2;
                    while (!at_end()) {
                        const Decoded d = decode_at(s_, pos_);
                        // The terminator is left in place and taken as white space on the next
                        // round. Malformed bytes inside the comment are stepped over one at a
                        // time.
                        if (is_line_terminator(d.cp)) break;
                        pos_ += d.len;
                    }
                } else if (n == '*') {
                    const std::size_t close = s_.find("*/", pos_ + 2);
                    if (close == std::string_view::npos) return fail_at(s_.size());
                    pos_ = close + 2;
                } else {
                    return fail_at(pos_ + 1);
                }
                continue;
            }
            const Decoded d = decode_at(s_, pos_);
            if (is_white_space(d.cp) || is_line_terminator(d.cp)) {
                pos_ += d.len;
                continue;
            }
            break;
        }
        return true;
    }

    // Matches a fixed word and moves past it only when it fits completely. The error points at the
    // first differing character: "trap" is reported at the 'a'. What follows the word is left to
    // the caller, so "truex" fails there on the 'x'.
    bool literal(std::string_view word) {
        for (std::size_t i = 0; i < word.size(); ++i) {
            if (pos_ + i >= s_.size() || s_[pos_ + i] != word[i]) return fail_at(pos_ + i);
        }
        pos_ += word.size();
        return true;
    }

    // Chooses the reader from the first character. `depth` is the number of containers already
    // open around this value; just '{' and '[' raise it, so scalars do not count towards the
    // limit.
    bool parse_value(json& out, std::size_t depth) {
        if (at_end()) return fail_here();
        switch (peek()) {
        case '{':
            return parse_object(out, depth + 1);
        case '[':
            return parse_array(out, depth + 1);
        case '"':
        case '\'': {
            std::string text;
            if (!parse_string(text)) return false;
            out = std::move(text);
            return true;
        }
        case 't':
            if (!literal("true")) return false;
            out = true;
            return true;
        case 'f':
            if (!literal("false")) return false;
            out = false;
            return true;
        case 'n':
            if (!literal("null")) return false;
            out = nullptr;
            return true;
        default:
            // Any other first character lands here, so a stray ']' or ',' where a value belongs is
            // reported by the number reader.
            return parse_number(out);
        }
    }

    // Bounds the recursion through parse_value, parse_object and parse_array, and so the stack
    // that hostile or broken nesting could use. It is called before the bracket is consumed, which
    // makes the message point at that bracket.
    bool too_deep(std::size_t depth) {
        if (depth <= json5_max_depth) return false;
        error_ = "nesting deeper than " + std::to_string(json5_max_depth) + " levels at " + where(pos_);
        return true;
    }

    bool parse_object(json& out, std::size_t depth) {
        if (too_deep(depth)) return false;
        ++pos_; // '{'
        out = json::object();
        if (!skip_space()) return false;
        // The empty object is handled apart because the loop below demands a key at once.
        if (!at_end() && peek() == '}') {
            ++pos_;
            return true;
        }
        for (;;) {
            std::string key;
            if (at_end()) return fail_here();
            if (peek() == '"' || peek() == '\'') {
                if (!parse_string(key)) return false;
            } else if (!parse_identifier(key)) {
                return false;
            }
            if (!skip_space()) return false;
            if (at_end() || peek() != ':') return fail_here();
            ++pos_;
            if (!skip_space()) return false;
            json value;
            // Passes on this object's own depth; parse_value adds one if the member is a
            // container.
            if (!parse_value(value, depth)) return false;
            out[key] = std::move(value); // a repeated key keeps its last value
            if (!skip_space()) return false;
            if (at_end()) return fail_here();
            if (peek() == ',') {
                ++pos_;
                if (!skip_space()) return false;
                // Permits a single trailing comma: {a: 1,} closes here, while {a: 1,,} goes round
                // again and fails on the second comma as a key.
                if (!at_end() && peek() == '}') {
                    ++pos_;
                    return true;
                }
                continue;
            }
            if (peek() == '}') {
                ++pos_;
                return true;
            }
            return fail_here();
        }
    }

    bool parse_array(json& out, std::size_t depth) {
        if (too_deep(depth)) return false;
        ++pos_; // '['
        out = json::array();
        if (!skip_space()) return false;
        if (!at_end() && peek() == ']') {
            ++pos_;
            return true;
        }
        // Each round needs a value first, so "[,]" and "[1,,2]" are refused; a comma may stand
        // before the closing bracket just once, after an element.
        for (;;) {
            json value;
            if (!parse_value(value, depth)) return false;
            out.push_back(std::move(value));
            if (!skip_space()) return false;
            if (at_end()) return fail_here();
            if (peek() == ',') {
                ++pos_;
                if (!skip_space()) return false;
                if (!at_end() && peek() == ']') {
                    ++pos_;
                    return true;
                }
                continue;
            }
            if (peek() == ']') {
                ++pos_;
                return true;
            }
            return fail_here();
        }
    }

    // Reads `n` hexadecimal digits at pos_.
    bool hex_digits(std::size_t n, std::uint32_t& value) {
        value = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (at_end()) return fail_here();
            const int h = hex_value(peek());
            if (h < 0) return fail_here();
            value = value * 16 + static_cast<std::uint32_t>(h);
            ++pos_;
        }
        return true;
    }

    // A \u escape after its backslash and 'u', joining a surrogate pair when one follows.
    bool unicode_escape(char32_t& cp) {
        std::uint32_t unit;
        if (!hex_digits(4, unit)) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF && pos_ + 1 < s_.size() && s_[pos_] == '\\' &&
            s_[pos_ + 1] == 'u') {
            const std::size_t save = pos_;
            pos_ += 2;
            std::uint32_t low;
            if (!hex_digits(4, low)) return false;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Each half carries ten bits. For D83D and DE00 this is 0x10000 + (0x3D << 10) +
                // 0x200, which is 0x1F600.
                cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                return true;
            }
            pos_ = save; // not a pair: the second escape stands on its own
        }
        // A lone surrogate cannot be UTF-8.
        cp = (unit >= 0xD800 && unit <= 0xDFFF) ? char32_t{0xFFFD} : char32_t{unit};
        return true;
    }

    // Appends to `out`, with pos_ on the opening quote. That same character must close the string,
    // so the other kind of quote may appear inside unescaped.
    bool parse_string(std::string& out) {
        const char quote = peek();
        ++pos_;
        for (;;) {
            if (at_end()) return fail_here();
            const char c = peek();
            if (c == quote) {
                ++pos_;
                return true;
            }
            if (c == '\\') {
                ++pos_;
                if (!escape(out)) return false;
                continue;
            }
            const Decoded d = decode_at(s_, pos_);
            // Raw line breaks end the string in error, but U+2028 and U+2029 are let through, as
            // are tabs. Decoding by code point also guarantees that copied bytes are valid UTF-8.
            if (d.cp == kInvalid || d.cp == '\n' || d.cp == '\r') return fail_here();
            out.append(s_.substr(pos_, d.len));
            pos_ += d.len;
        }
    }

    // One escape sequence, after its backslash.
    bool escape(std::string& out) {
        if (at_end()) return fail_here();
        const char c = peek();
        switch (c) {
        case 'b': out.push_back('\b'); ++pos_; return true;
        case 'f': out.push_back('\f'); ++pos_; return true;
        case 'n': out.push_back('\n'); ++pos_; return true;
        case 'r': out.push_back('\r'); ++pos_; return true;
        case 't': out.push_back('\t'); ++pos_; return true;
        case 'v': out.push_back('\v'); ++pos_; return true;
        case '0':
            // A digit after \0 would read as an octal escape, which JSON5 does not have, so "\01"
            // is refused at the '1'.
            if (pos_ + 1 < s_.size() && is_digit(s_[pos_ + 1])) return fail_at(pos_ + 1);
            out.push_back('\0');
            ++pos_;
            return true;
        case 'x': {
            ++pos_;
            std::uint32_t v;
            if (!hex_digits(2, v)) return false;
            // The two digits name a code point, not a raw byte: \xE9 is stored as the UTF-8 bytes
            // C3 A9.
            append_utf8(out, v);
            return true;
        }
        case 'u': {
            ++pos_;
            char32_t cp;
            if (!unicode_escape(cp)) return false;
            append_utf8(out, cp);
            return true;
        }
        // A backslash before a line break continues the string and adds nothing; CR LF counts as
        // one break.
        case '\r':
            ++pos_;
            if (!at_end() && peek() == '\n') ++pos_;
            return true;
        case '\n':
            ++pos_;
            return true;
        default:
            break;
        }
        // The digits 1 to 9 are refused here; other characters stand for themselves, so \' gives '
        // and \q gives q.
        if (is_digit(c)) return fail_here();
        const Decoded d = decode_at(s_, pos_);
        if (d.cp == kInvalid) return fail_here();
        if (d.cp != 0x2028 && d.cp != 0x2029) out.append(s_.substr(pos_, d.len)); // others: continuation
        pos_ += d.len;
        return true;
    }

    // An identifier code point at pos_, written directly or as a \u escape.
    bool identifier_char(char32_t& cp, std::size_t& len) {
        if (peek() == '\\') {
            const std::size_t save = pos_;
            if (pos_ + 1 >= s_.size() || s_[pos_ + 1] != 'u') return fail_at(pos_ + 1);
            pos_ += 2;
            std::uint32_t unit;
            if (!hex_digits(4, unit)) return false;
            cp = unit;
            len = pos_ - save;
            pos_ = save;
            return true;
        }
        const Decoded d = decode_at(s_, pos_);
        cp = d.cp;
        len = d.len;
        return true;
    }

    bool parse_identifier(std::string& out) {
        bool first = true;
        while (!at_end()) {
            char32_t cp = kInvalid;
            std::size_t len = 1;
            if (!identifier_char(cp, len)) return false;
            const bool ok = first ? is_id_start(cp) : is_id_continue(cp);
            if (!ok || cp == kInvalid) {
                if (first) return fail_here();
                return true;
            }
            append_utf8(out, cp);
            pos_ += len;
            first = false;
        }
        return first ? fail_here() : true;
    }

    bool parse_number(json& out) {
        const std::size_t start = pos_;
        bool negative = false;
        if (peek() == '+' || peek() == '-') {
            negative = peek() == '-';
            ++pos_;
            if (at_end()) return fail_here();
        }
        const char c = peek();
        if (c == 'I') {
            if (!literal("Infinity")) return false;
            // JSON has no infinity or NaN, so both become null, whatever their sign.
            out = nullptr;
            return true;
        }
        if (c == 'N') {
            if (!literal("NaN")) return false;
            out = nullptr;
            return true;
        }
        if (c == '0' && pos_ + 1 < s_.size() && (s_[pos_ + 1] == 'x' || s_[pos_ + 1] == 'X')) {
            pos_ += 2;
            return hex_number(out, negative);
        }
        // Decimal: IntegerPart? ('.' Digits?)? Exponent?, with at least one digit before the exponent.
        const std::size_t int_start = pos_;
        // A leading zero stands alone: in "01" the number ends after the '0' and the caller
        // rejects the '1'.
        if (!at_end() && peek() == '0') {
            ++pos_;
        } else {
            while (!at_end() && is_digit(peek())) ++pos_;
        }
        const std::size_t int_end = pos_;
        // Equal bounds mean no fraction digits, whether the point is missing or nothing follows
        // it.
        std::size_t frac_start = pos_, frac_end = pos_;
        bool is_float = false;
        if (!at_end() && peek() == '.') {
            is_float = true;
            ++pos_;
            frac_start = pos_;
            while (!at_end() && is_digit(peek())) ++pos_;
            frac_end = pos_;
        }
        // Accepts "5." and ".5" but not a lone '.'. The error points to where the digits should
        // have begun.
        if (int_end == int_start && frac_end == frac_start) return fail_at(int_end);
        std::size_t exp_start = pos_, exp_end = pos_;
        bool exp_negative = false;
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            is_float = true;
            ++pos_;
            if (!at_end() && (peek() == '+' || peek() == '-')) {
                exp_negative = peek() == '-';
                ++pos_;
            }
            exp_start = pos_;
            while (!at_end() && is_digit(peek())) ++pos_;
            exp_end = pos_;
            if (exp_start == exp_end) return fail_here();
        }
        const std::string_view int_digits = s_.substr(int_start, int_end - int_start);
        if (!is_float) {
            std::uint64_t mag = 0;
            auto [p, ec] = std::from_chars(int_digits.data(), int_digits.data() + int_digits.size(), mag);
            (void)p;
            // An integer beyond 64 bits fails to convert and falls through to the float path:
            // 18446744073709551616 becomes the double 2^64.
            if (ec == std::errc()) return integer_value(out, negative, mag);
        }
        // A float (or an integer too large for 64 bits): normalised for from_chars.
        std::string text;
        if (negative) text.push_back('-');
        text.append(int_digits.empty() ? std::string_view("0") : int_digits);
        text.push_back('.');
        const std::string_view frac = s_.substr(frac_start, frac_end - frac_start);
        text.append(frac.empty() ? std::string_view("0") : frac);
        if (exp_end > exp_start) {
            text.push_back('e');
            if (exp_negative) text.push_back('-');
            text.append(s_.substr(exp_start, exp_end - exp_start));
        }
        double v = 0;
        auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        (void)p;
        if (ec == std::errc::result_out_of_range) {
            // Decide between overflow and underflow from where the first significant digit sits.
            const bool any_digit = int_digits.find_first_not_of('0') != std::string_view::npos ||
                                   frac.find_first_not_of('0') != std::string_view::npos;
            if (any_digit && !exp_negative) {
                out = nullptr; // beyond the float range: Infinity, which becomes null
                return true;
            }
            v = negative ? -0.0 : 0.0;
        } else if (ec != std::errc()) {
            pos_ = start;
            return fail_here();
        }
        if (!std::isfinite(v)) {
            out = nullptr;
            return true;
        }
        out = v;
        return true;
    }

    // Non-negative values are stored as unsigned and negative ones as signed, which keeps the full
    // range of both.
    static bool integer_value(json& out, bool negative, std::uint64_t mag) {
        if (!negative) {
            out = mag;
        } else if (mag <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
            // The subtraction wraps modulo 2^64 and the cast brings it back: 5 gives 2^64 - 5,
            // which is -5. A magnitude of 2^63 gives the smallest int64, where negating a signed
            // value would overflow. The integer "-0" loses its sign here; "-0.0" takes the float
            // path and keeps it.
            out = static_cast<std::int64_t>(0 - mag);
        } else {
            out = -static_cast<double>(mag);
        }
        return true;
    }

    bool hex_number(json& out, bool negative) {
        const std::size_t start = pos_;
        std::uint64_t mag = 0;
        double big = 0;
        bool overflow = false;
        while (!at_end() && hex_value(peek()) >= 0) {
            const auto h = static_cast<std::uint64_t>(hex_value(peek()));
            // Tests before multiplying whether another digit would push the value past 64 bits.
            // For a 1 followed by sixteen zeros, mag is 2^60 when the last digit arrives, which
            // exceeds the limit, so the sum goes on as a double and ends at 2^64.
            if (!overflow && mag > (std::numeric_limits<std::uint64_t>::max() >> 4)) {
                overflow = true;
                big = static_cast<double>(mag);
            }
            if (overflow) big = big * 16 + static_cast<double>(h);
            else mag = mag * 16 + h;
            ++pos_;
        }
        if (pos_ == start) return fail_here();
        if (!overflow) return integer_value(out, negative, mag);
        // Enough digits take the double to infinity, which is stored as null like the word
        // Infinity.
        if (!std::isfinite(big)) out = nullptr;
        else out = negative ? -big : big;
        return true;
    }
};

} // namespace

std::expected<json, std::string> parse_json5(std::string_view text) {
    // Parse errors come back as values; this catch is for exceptions thrown by the library calls
    // beneath, so that they too reach the caller as an error text.
    try {
        return Parser(text).run();
    } catch (const std::exception& e) {
        return std::unexpected(std::string("cannot read: ") + e.what()); // out of memory
    }
}

} // namespace ac::core
