/*
 * Parses JSON strictly, writes it in a fixed form and checks or repairs UTF-8. Parsing runs
 * nlohmann's parser through a handler that limits nesting, can refuse repeated keys and can keep
 * numbers as their original text. Such numbers, and JSON written beforehand, travel through the
 * DOM as binary values with a subtype, which the dump function copies out unchanged. The dump
 * recurses over the DOM and relies on the float formatter and the string escaper. That escaper is
 * one template over a sink, so appending, measuring and writing to a buffer share the same rules.
 */
#include "ac/core/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

namespace ac::core {

namespace {
// The subtype that marks a binary value as JSON text written already (raw_json).
constexpr std::uint8_t kRawJsonSubtype = 0x4A;
} // namespace

namespace {

// Builds the DOM through nlohmann's own builder and refuses a key that its object already has.
template <typename BasicJson>
class StrictSax : public nlohmann::json_sax<BasicJson> {
    using Base = nlohmann::json_sax<BasicJson>;
    using number_integer_t = typename Base::number_integer_t;
    using number_unsigned_t = typename Base::number_unsigned_t;
    using number_float_t = typename Base::number_float_t;
    using string_t = typename Base::string_t;
    using binary_t = typename Base::binary_t;

public:
    // `refuse_repeats`: a key given twice in one object refuses the text. `keep_float_texts`: every
    // number that is not a 64-bit integer is kept as the text it was written in (a raw number).
    explicit StrictSax(BasicJson& root, bool refuse_repeats = true, bool keep_float_texts = false)
        : dom_(root, false), refuse_repeats_(refuse_repeats), keep_float_texts_(keep_float_texts) {}

    bool null() override { return dom_.null(); }
    bool boolean(bool v) override { return dom_.boolean(v); }
    bool number_integer(number_integer_t v) override { return dom_.number_integer(v); }
    bool number_unsigned(number_unsigned_t v) override { return dom_.number_unsigned(v); }
    // The parser hands over the written text along with the value. Keeping that text in a binary
    // value avoids rounding, so "0.10" stays "0.10" and a whole number too big for 64 bits keeps
    // all its digits.
    bool number_float(number_float_t v, const string_t& s) override {
        if (!keep_float_texts_) return dom_.number_float(v, s);
        binary_t raw(typename binary_t::container_type(s.begin(), s.end()), kRawNumberSubtype);
        return dom_.binary(raw);
    }
    bool string(string_t& v) override { return dom_.string(v); }
    bool binary(binary_t& v) override { return dom_.binary(v); }
    bool start_object(std::size_t n) override {
        if (too_deep()) return false;
        // Opens a fresh key set for this object, so {"a":1,"b":{"a":2}} is accepted while
        // {"a":1,"a":2} is refused. end_object removes it again.
        keys_.emplace_back();
        return dom_.start_object(n);
    }
    bool key(string_t& k) override {
        // The insert fails if the key is already in the innermost open object. Returning false
        // stops the parse without a call to parse_error, so the message set here is the one the
        // caller gets.
        if (refuse_repeats_ && !keys_.back().insert(k).second) {
            // The key goes into a message, so invalid bytes are replaced first.
            error_ = "duplicate member \"" + to_valid_utf8(k) + "\"";
            return false;
        }
        return dom_.key(k);
    }
    bool end_object() override {
        keys_.pop_back();
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t n) override {
        if (too_deep()) return false;
        return dom_.start_array(n);
    }
    bool end_array() override {
        --depth_;
        return dom_.end_array();
    }
    bool parse_error(std::size_t pos, const std::string& tok, const nlohmann::detail::exception& ex) override {
        error_ = ex.what();
        // nlohmann's messages start with a bracketed exception id. Cutting behind the first "] "
        // leaves just the readable part; a message without the bracket stays whole.
        const std::string prefix = "] ";
        if (auto at = error_.find(prefix); at != std::string::npos && error_.front() == '[')
            error_ = error_.substr(at + prefix.size());
        return dom_.parse_error(pos, tok, ex);
    }

    const std::string& error() const { return error_; }

private:
    // Counts the container before it is opened, so exactly json_max_depth levels pass and the next
    // one is refused. Arrays and objects share the count, and both end handlers have to lower it.
    bool too_deep() {
        if (++depth_ <= json_max_depth) return false;
        error_ = json_too_deep_text();
        return true;
    }

    std::size_t depth_ = 0;
    nlohmann::detail::json_sax_dom_parser<BasicJson> dom_;
    bool refuse_repeats_ = true;
    bool keep_float_texts_ = false;
    // One set per open object, innermost last. Arrays add none, so inside an array back() is not
    // consulted until an object opens there.
    std::vector<std::set<std::string>> keys_;
    std::string error_;
};

} // namespace

// Checks the nesting by scanning the raw text, without building anything. Brackets are not matched
// by type and the text need not be valid JSON. With max_depth 2, "[[]]" passes and "[[[" is
// reported at the third bracket.
bool json_too_deep(std::string_view text, std::size_t max_depth) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skips the escaped character, so the quote in \" does not end the string and brackets
            // behind it are still taken as text.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // Closing brackets with nothing open are ignored below, since lowering an unsigned
            // zero would wrap around and report any later bracket as too deep.
            if (++depth > max_depth) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

std::string json_too_deep_text() { return "nesting deeper than " + std::to_string(json_max_depth) + " levels"; }

namespace {

// Runs the strict handler over the text and returns either the DOM or a message. A partly built
// root is dropped on failure.
template <typename BasicJson>
std::expected<BasicJson, std::string> parse_strict(std::string_view text, bool refuse_repeats = true,
                                                   bool keep_float_texts = false) {
    BasicJson root;
    StrictSax<BasicJson> sax(root, refuse_repeats, keep_float_texts);
    // The final `true` makes the parser refuse anything but whitespace after the first value, so
    // "{} x" is an error.
    bool ok = BasicJson::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json, true);
    if (!ok) {
        if (sax.error().empty()) return std::unexpected(std::string("invalid JSON"));
        return std::unexpected(sax.error());
    }
    return root;
}

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when it is not valid.
std::size_t utf8_len(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    // Callers must make sure that i is inside s; the length of the sequence is checked only after
    // the lead byte is known.
    unsigned char c = b(i);
    if (c < 0x80) return 1;
    std::size_t n;
    std::uint32_t cp;
    // Lead bytes 0xC0 and 0xC1 are left out because they could only encode ASCII in two bytes, and
    // those above 0xF4 because they lie beyond U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { n = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { n = 4; cp = c & 0x07; }
    else return 0;
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Refuses characters spelled longer than needed, such as E0 80 80 for zero, and values past
    // the Unicode range: F4 90 80 80 would be 0x110000.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
    // Surrogates are not characters in UTF-8; ED A0 80 decodes to 0xD800 and is refused.
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    return n;
}

// Shortest digits and decimal exponent of a finite, non-zero value, laid out like this:
// 12.0, 0.001, 1e21, 1.5e-7.
template <typename F>
std::string format_float(F v) {
    // JSON has no spelling for NaN or infinity, so they become null.
    if (!std::isfinite(v)) return "null";
    // Zero is handled apart so that its sign survives.
    if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
    char buf[64];
    // Without a precision to_chars gives the fewest digits that read back to the same value of
    // type F. The layout below only moves the point, so float and double each get their own
    // shortest form.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    std::string out;
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    auto epos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, epos))
        if (c != '.') digits.push_back(c);
    int exp10 = 0;
    std::string_view es = sci.substr(epos + 1);
    if (!es.empty() && es.front() == '+') es.remove_prefix(1);
    std::from_chars(es.data(), es.data() + es.size(), exp10);
    const int len = static_cast<int>(digits.size());
    // For 12.0 the text is "1.2e+01": digits "12", exp10 1, len 2, so k is 0 and kk is 2, which
    // gives "12.0". For 0.001 the digits are "1" with k = -3 and kk = -2, giving "0." plus two
    // zeros plus "1".
    const int k = exp10 - (len - 1); // value = digits * 10^k
    const int kk = len + k;           // position of the decimal point
    // A whole number with up to 16 digits is written out and gets ".0", so it still reads back as
    // a float: 1e15 gives "1000000000000000.0", while 1e16 has kk = 17 and becomes "1e16".
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        out += digits[0];
        if (len > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

// Appends one value and calls itself for the members; `depth` serves the indentation alone. The
// order of object members is that of the DOM type: sorted by key for json, as inserted for
// ordered_json.
template <typename BasicJson>
void dump_value(std::string& out, const BasicJson& v, JsonStyle style, int depth) {
    const bool pretty = style == JsonStyle::Pretty;
    auto newline = [&](int d) {
        if (!pretty) return;
        out += '\n';
        out.append(static_cast<std::size_t>(d) * 2, ' ');
    };
    switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded: out += "null"; break;
    case nlohmann::json::value_t::boolean: out += v.template get<bool>() ? "true" : "false"; break;
    case nlohmann::json::value_t::number_integer:
        out += std::to_string(v.template get<std::int64_t>());
        break;
    case nlohmann::json::value_t::number_unsigned:
        out += std::to_string(v.template get<std::uint64_t>());
        break;
    case nlohmann::json::value_t::number_float: out += format_float(v.template get<double>()); break;
    case nlohmann::json::value_t::string:
        append_json_string(out, v.template get_ref<const std::string&>());
        break;
    case nlohmann::json::value_t::binary: {
        // JSON text written already (raw_json) and numbers kept as written (raw_json_number) are the
        // only binary values here.
        const auto& bytes = v.get_binary();
        // Ready-made JSON is copied as it is, neither checked nor indented again, so its validity
        // is up to whoever built it. Empty text would leave nothing after the ':' or ','.
        if (bytes.has_subtype() && bytes.subtype() == kRawJsonSubtype)
            out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        else if (bytes.has_subtype() && bytes.subtype() == kRawNumberSubtype && !bytes.empty())
            out.append(bytes.begin(), bytes.end());
        else
            out += "null";
        break;
    }
    case nlohmann::json::value_t::array: {
        // Empty containers are written as a bare pair even in the pretty style, where the code
        // below would put a line break between the brackets.
        if (v.empty()) {
            out += "[]";
            break;
        }
        out += '[';
        bool first = true;
        for (const auto& e : v) {
            if (!first) out += ',';
            first = false;
            newline(depth + 1);
            dump_value(out, e, style, depth + 1);
        }
        newline(depth);
        out += ']';
        break;
    }
    case nlohmann::json::value_t::object: {
        if (v.empty()) {
            out += "{}";
            break;
        }
        out += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first) out += ',';
            first = false;
            newline(depth + 1);
            append_json_string(out, it.key());
            out += pretty ? ": " : ":";
            dump_value(out, it.value(), style, depth + 1);
        }
        newline(depth);
        out += '}';
        break;
    }
    }
}

} // namespace

std::expected<json, std::string> parse_json_strict(std::string_view text) { return parse_strict<json>(text); }
std::expected<ordered_json, std::string> parse_json_strict_ordered(std::string_view text) {
    return parse_strict<ordered_json>(text);
}

// Wraps finished JSON text in a binary value so that dump_json can place it inside a larger
// document. The text is copied and not parsed.
ordered_json raw_json(std::string_view text) {
    ordered_json::binary_t::container_type bytes(text.size());
    // An empty view may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (!text.empty()) std::memcpy(bytes.data(), text.data(), text.size());
    return ordered_json::binary(std::move(bytes), kRawJsonSubtype);
}

// The view points into the bytes held by `value`, so it is good only while that value lives and is
// not changed.
std::optional<std::string_view> raw_json_text(const ordered_json& value) {
    if (!value.is_binary()) return std::nullopt;
    const auto& bytes = value.get_binary();
    if (!bytes.has_subtype() || bytes.subtype() != kRawJsonSubtype) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Unlike the strict parsers this accepts a repeated key, and the later value takes the place of
// the earlier one. Numbers outside the 64-bit integers come back as raw numbers to be read with
// raw_number_text.
std::expected<json, std::string> parse_json_keeping_numbers(std::string_view text) {
    return parse_strict<json>(text, false, true);
}

// The text is not checked to be a number. Empty text is accepted here but dumped as null.
json raw_json_number(std::string_view text) {
    return json::binary(json::binary_t::container_type(text.begin(), text.end()), kRawNumberSubtype);
}

// Returns a copy, so the result does not depend on the life of `value`. Ordinary numbers give
// nullopt, as do binary values with another subtype.
std::optional<std::string> raw_number_text(const json& value) {
    if (!value.is_binary()) return std::nullopt;
    const auto& bytes = value.get_binary();
    if (!bytes.has_subtype() || bytes.subtype() != kRawNumberSubtype) return std::nullopt;
    return std::string(bytes.begin(), bytes.end());
}

std::string dump_json(const json& value, JsonStyle style) {
    std::string out;
    dump_value(out, value, style, 0);
    return out;
}
std::string dump_json(const ordered_json& value, JsonStyle style) {
    std::string out;
    dump_value(out, value, style, 0);
    return out;
}

std::string format_f64(double v) { return format_float(v); }
std::string format_f32(float v) { return format_float(v); }

// Turns a float into the double with the same short decimal text. A plain cast of 0.1f gives
// 0.10000000149011612, and that is what a dump would show; going through the text "0.1" gives the
// double that dumps as "0.1".
double f32(float v) {
    if (!std::isfinite(v)) return static_cast<double>(v);
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    double d = 0;
    std::from_chars(buf, res.ptr, d);
    return d;
}

namespace {

// The length of the run of ASCII bytes that starts at s[i], looked at eight bytes at a time (most
// text of the game's files is ASCII).
std::size_t ascii_run(std::string_view s, std::size_t i) {
    const std::size_t start = i;
    // Holds i at or below s.size(), so the subtraction cannot wrap.
    while (s.size() - i >= 8) {
        std::uint64_t w;
        // Copying into a local word avoids an unaligned read, since i may start at any offset.
        std::memcpy(&w, s.data() + i, 8);
        // The mask picks the top bit of each byte; one set bit means a byte outside ASCII. The
        // loop after this then finds its exact place, at most seven bytes further on.
        if (w & 0x8080808080808080ull) break;
        i += 8;
    }
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    return i - start;
}

} // namespace

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        i += ascii_run(s, i);
        // utf8_len reads s[i] at once, so the end has to be ruled out first.
        if (i == s.size()) break;
        std::size_t n = utf8_len(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// Copies valid text and puts U+FFFD in place of each byte that starts no valid sequence. A cut-off
// E2 82 at the end gives two marks, since the scan moves on by a single byte. The result can be
// longer than the reserved size, as one bad byte becomes three.
std::string to_valid_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t ascii = ascii_run(s, i);
        out.append(s.substr(i, ascii));
        i += ascii;
        if (i == s.size()) break;
        std::size_t n = utf8_len(s, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

namespace {

// Writes `s` as a quoted JSON string into a sink: the one escaping behind append_json_string,
// json_string_size and write_json_string, so the three agree byte for byte.
template <class Sink>
void escape_json_string(Sink& out, std::string_view s) {
    static const char* hex = "0123456789abcdef";
    out.put('"');
    for (std::size_t i = 0; i < s.size();) {
        // A run of printable ASCII that needs no escape goes in as one piece.
        std::size_t plain = i;
        while (plain < s.size()) {
            const unsigned char c = static_cast<unsigned char>(s[plain]);
            // The slash and 0x7F count as plain and are written without an escape. Bytes from 0x80
            // up leave the run because they have to be validated.
            if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
            ++plain;
        }
        if (plain != i) {
            out.put(s.substr(i, plain - i));
            i = plain;
            if (i == s.size()) break;
        }
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            std::size_t n = utf8_len(s, i);
            if (n == 0) {
                out.put("\xEF\xBF\xBD");
                ++i;
            } else {
                out.put(s.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (c) {
        case '"': out.put("\\\""); break;
        case '\\': out.put("\\\\"); break;
        case '\b': out.put("\\b"); break;
        case '\f': out.put("\\f"); break;
        case '\n': out.put("\\n"); break;
        case '\r': out.put("\\r"); break;
        case '\t': out.put("\\t"); break;
        default: {
            const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            out.put(std::string_view(esc, 6));
        }
        }
        ++i;
    }
    out.put('"');
}

struct AppendSink {
    std::string& out;
    void put(char c) { out += c; }
    void put(std::string_view s) { out.append(s); }
};

// Counts bytes without storing them, so a caller can size its buffer before writing.
struct CountSink {
    std::size_t n = 0;
    void put(char) { ++n; }
    void put(std::string_view s) { n += s.size(); }
};

// Writes through a bare pointer with no bounds check and adds no terminating zero; the room has to
// be there beforehand.
struct WriteSink {
    char* at;
    void put(char c) { *at++ = c; }
    void put(std::string_view s) {
        std::memcpy(at, s.data(), s.size());
        at += s.size();
    }
};

} // namespace

void append_json_string(std::string& out, std::string_view s) {
    AppendSink sink{out};
    escape_json_string(sink, s);
}

// The exact number of bytes including both quotes: a"b takes 6, because the inner quote becomes
// two.
std::size_t json_string_size(std::string_view s) {
    CountSink sink;
    escape_json_string(sink, s);
    return sink.n;
}

// The buffer at `at` needs json_string_size(s) bytes for the same s. Returns the position just
// past the closing quote, where the next piece can be written.
char* write_json_string(char* at, std::string_view s) {
    WriteSink sink{at};
    escape_json_string(sink, s);
    return sink.at;
}

} // namespace ac::core
