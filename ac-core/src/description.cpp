/*
 * Reads the wanted members of a JSON description into a Description, without building a JSON tree
 * when the text is strict JSON. parse_description_members first runs StrictPass, which moves one
 * pointer through the text and stores matching members as it meets them. If the pass gives up, its
 * partial result is thrown away and the same structure is filled from a parsed tree. The readers
 * at the end turn a Member, according to its kind, into text, an integer or tags. Those for text
 * and tags may move strings out, so each Member should go through them once.
 */
#include "description.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "ac/core/content_readers.hpp"
#include "ac/core/text.hpp"

namespace ac::core::detail {

namespace {

// One pass over text that is strict JSON (RFC 8259), keeping the wanted members. It takes exactly
// what the JSON library's strict parser takes, or less: whatever it is not sure of (a number out
// of range, invalid text) makes it give up, and the caller reads the text the long way.
class StrictPass {
public:
    // Keeps pointers and references only, so the text, the schema and the result must outlive the
    // pass.
    StrictPass(std::string_view text, const DescriptionSchema& schema, Description& out)
        : p_(text.data()), end_(text.data() + text.size()), schema_(schema), out_(out) {}

    // True only when the text is one value with nothing but white space around it. A root that is
    // not an object also succeeds, with out_.object left as it was. After false, out_ may hold
    // members read before the failure.
    bool run() {
        ws();
        if (p_ == end_) return false;
        if (*p_ == '{') {
            out_.object = true;
            if (!top_object()) return false;
        } else if (!skip_value(1)) {
            return false;
        }
        ws();
        return p_ == end_;
    }

private:
    static bool digit(char c) { return c >= '0' && c <= '9'; }

    // Only these four characters may stand between JSON tokens; anything else, such as a comment,
    // fails at the next token check.
    void ws() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    // The length is tested before the bytes, so nothing past the end is read, and p_ moves only on
    // a match. In "truex" the "true" is taken and the "x" then fails where a separator is due.
    bool lit(std::string_view l) {
        if (static_cast<std::size_t>(end_ - p_) < l.size() || std::memcmp(p_, l.data(), l.size()) != 0) return false;
        p_ += l.size();
        return true;
    }

    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Four hexadecimal digits after "\u".
    bool code_unit(char32_t& u) {
        if (end_ - p_ < 4) return false;
        u = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hex(p_[i]);
            if (h < 0) return false;
            // Each digit shifts the earlier ones up by four bits: "00e9" goes 0, 0, 14, 14 * 16 +
            // 9 = 233. p_ stays put unless all four digits are valid.
            u = u * 16 + static_cast<char32_t>(h);
        }
        p_ += 4;
        return true;
    }

    // The length of the valid UTF-8 sequence at p_ (RFC 3629: no overlong forms, no surrogates,
    // nothing above U+10FFFF), 0 when there is none.
    std::size_t utf8_sequence() const {
        // Reads the first byte at once, so p_ must not be at the end; the later bytes are read
        // only after a bounds check.
        const auto b = [&](std::ptrdiff_t k) { return static_cast<unsigned char>(p_[k]); };
        const std::ptrdiff_t left = end_ - p_;
        const unsigned char c = b(0);
        const auto in = [&](std::ptrdiff_t k, unsigned char lo, unsigned char hi) {
            return k < left && b(k) >= lo && b(k) <= hi;
        };
        // The lead bytes C0 and C1 match no branch, as they could only begin overlong forms. E0
        // and F0 raise the lowest second byte for the same reason, ED lowers the highest to keep
        // surrogates out, and F4 lowers it to stop at U+10FFFF.
        if (c >= 0xC2 && c <= 0xDF) return in(1, 0x80, 0xBF) ? 2 : 0;
        if (c == 0xE0) return in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
        if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
        if (c == 0xED) return in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF) ? 3 : 0;
        if (c == 0xF0) return in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
        if (c >= 0xF1 && c <= 0xF3) return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
        if (c == 0xF4) return in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
        return 0;
    }

    // The bytes a string's reader must look at: quote, backslash, control characters and the
    // bytes of multi-byte sequences.
    static constexpr std::array<bool, 256> kLook = [] {
        std::array<bool, 256> t{};
        // DEL (0x7F) is not marked, because JSON lets it stand unescaped.
        for (int c = 0; c < 256; ++c) t[static_cast<std::size_t>(c)] = c < 0x20 || c >= 0x80 || c == '"' || c == '\\';
        return t;
    }();

    // A string at p_ (its opening quote), its characters appended to `out` unless that is null.
    bool string(std::string* out) {
        ++p_;
        // Start of the bytes not yet copied. Plain stretches are appended in one go, so `run` must
        // restart after each escape: for "a\nb" the "a" is copied, then the line feed, then "b".
        const char* run = p_;
        for (;;) {
            while (p_ != end_ && !kLook[static_cast<unsigned char>(*p_)]) ++p_;
            if (p_ == end_) return false;
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                if (out) out->append(run, p_);
                ++p_;
                return true;
            }
            if (c < 0x20) return false;
            // A valid sequence stays part of the current run and is copied with it later.
            if (c >= 0x80) {
                const std::size_t n = utf8_sequence();
                if (n == 0) return false;
                p_ += n;
                continue;
            }
            if (out) out->append(run, p_);
            ++p_;
            if (p_ == end_) return false;
            char plain = 0;
            switch (*p_++) {
            case '"': plain = '"'; break;
            case '\\': plain = '\\'; break;
            case '/': plain = '/'; break;
            case 'b': plain = '\b'; break;
            case 'f': plain = '\f'; break;
            case 'n': plain = '\n'; break;
            case 'r': plain = '\r'; break;
            case 't': plain = '\t'; break;
            case 'u': {
                char32_t cp = 0;
                if (!code_unit(cp)) return false;
                if (cp >= 0xDC00 && cp <= 0xDFFF) return false; // a low surrogate alone
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    char32_t low = 0;
                    if (!lit("\\u") || !code_unit(low) || low < 0xDC00 || low > 0xDFFF) return false;
                    // Joins a surrogate pair: for D83D DE00, 0x3D << 10 is 0xF400, and 0x10000 +
                    // 0xF400 + 0x200 is U+1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                if (out) append_utf8(*out, cp);
                run = p_;
                continue;
            }
            default: return false;
            }
            if (out) out->push_back(plain);
            run = p_;
        }
    }

    // A number at p_, by the grammar of RFC 8259, read into `m` as the JSON library reads it
    // (a negative integer as signed, any other integer as unsigned, the rest as a double).
    bool number(Member* m) {
        // The grammar check moves p_ on; the start is kept so that the conversion sees the whole
        // number, sign included.
        const char* b = p_;
        if (*p_ == '-') ++p_;
        if (p_ == end_) return false;
        // A leading zero stands alone: in "012" the number ends after the 0, and the 1 fails where
        // a separator is due.
        if (*p_ == '0') {
            ++p_;
        } else if (*p_ >= '1' && *p_ <= '9') {
            while (p_ != end_ && digit(*p_)) ++p_;
        } else {
            // Also the end for any character that starts no JSON value, since skip_value and
            // member send whatever they do not know to this method.
            return false;
        }
        // The spelling decides the kind, not the value: "1.0" and "1e3" become floating.
        bool whole = true;
        if (p_ != end_ && *p_ == '.') {
            whole = false;
            ++p_;
            if (p_ == end_ || !digit(*p_)) return false;
            while (p_ != end_ && digit(*p_)) ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            whole = false;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || !digit(*p_)) return false;
            while (p_ != end_ && digit(*p_)) ++p_;
        }
        // A number that is only passed over is checked for its grammar and not converted.
        if (!m) return true;
        // Out of range: the library goes on with a double, or refuses; the long way decides.
        if (!whole) {
            auto [q, ec] = std::from_chars(b, p_, m->floating);
            if (ec != std::errc() || q != p_ || !std::isfinite(m->floating)) return false;
            m->kind = Member::Kind::floating;
        } else if (*b == '-') {
            auto [q, ec] = std::from_chars(b, p_, m->integer);
            if (ec != std::errc() || q != p_) return false;
            m->kind = Member::Kind::integer;
        } else {
            auto [q, ec] = std::from_chars(b, p_, m->unsigned_integer);
            if (ec != std::errc() || q != p_) return false;
            m->kind = Member::Kind::unsigned_integer;
        }
        return true;
    }

    // One value at p_ (white space skipped before), passed over. `depth` is the nesting it would
    // have as a container; deeper than the JSON reader goes is left to the long way.
    bool skip_value(std::size_t depth) {
        if (p_ == end_) return false;
        switch (*p_) {
        case '"': return string(nullptr);
        case 't': return lit("true");
        case 'f': return lit("false");
        case 'n': return lit("null");
        case '[':
        case '{': return skip_container(depth);
        default: return number(nullptr);
        }
    }

    bool skip_container(std::size_t depth) {
        // skip_value and skip_container call each other once per nesting level; this test bounds
        // that recursion and so the stack it uses.
        if (depth > json_max_depth) return false;
        const bool object = *p_ == '{';
        const char close = object ? '}' : ']';
        ++p_;
        ws();
        // Empty containers are settled before the loop, which can then demand a value after every
        // comma. That is how "[1,]" fails: the ']' reaches number() and is refused.
        if (p_ != end_ && *p_ == close) {
            ++p_;
            return true;
        }
        for (;;) {
            if (object) {
                if (p_ == end_ || *p_ != '"' || !string(nullptr)) return false;
                ws();
                if (p_ == end_ || *p_ != ':') return false;
                ++p_;
                ws();
            }
            if (!skip_value(depth + 1)) return false;
            ws();
            if (p_ == end_) return false;
            if (*p_ == close) {
                ++p_;
                return true;
            }
            if (*p_ != ',') return false;
            ++p_;
            ws();
        }
    }

    // A wanted member's value at p_, read into `m` (which holds nothing yet).
    bool member(Member& m, std::size_t depth) {
        if (p_ == end_) return false;
        switch (*p_) {
        case '"':
            m.kind = Member::Kind::string;
            return string(&m.text);
        case '[': {
            if (depth > json_max_depth) return false;
            // Only string elements are kept. Others must still be well formed but leave no trace,
            // so ["a", 1, "b"] gives two strings.
            m.kind = Member::Kind::array;
            ++p_;
            ws();
            if (p_ != end_ && *p_ == ']') {
                ++p_;
                return true;
            }
            for (;;) {
                if (p_ != end_ && *p_ == '"') {
                    // The string is decoded straight into its new slot in the list, without a
                    // temporary.
                    if (!string(&m.strings.emplace_back())) return false;
                } else if (!skip_value(depth + 1)) {
                    return false;
                }
                ws();
                if (p_ == end_) return false;
                if (*p_ == ']') {
                    ++p_;
                    return true;
                }
                if (*p_ != ',') return false;
                ++p_;
                ws();
            }
        }
        case '{':
        case 't':
        case 'f':
        case 'n':
            // The value itself is not kept; the readers at the end of the file give nothing for
            // this kind.
            m.kind = Member::Kind::other;
            return skip_value(depth);
        default: return number(&m);
        }
    }

    static int find(std::span<const std::string_view> keys, std::string_view key) {
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (keys[i] == key) return static_cast<int>(i);
        return -1;
    }

    // An object at p_ whose members named in `keys` go to `members`; for the top-level object
    // (`top`), the nested object member goes to the nested members.
    bool object(std::span<const std::string_view> keys, std::array<Member, kMaxMembers>& members, std::size_t depth,
                bool top) {
        // The caller has already seen the '{' at p_.
        ++p_;
        ws();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            return true;
        }
        for (;;) {
            // string() appends, so the previous key must be cleared first.
            key_.clear();
            if (p_ == end_ || *p_ != '"' || !string(&key_)) return false;
            ws();
            if (p_ == end_ || *p_ != ':') return false;
            ++p_;
            ws();
            bool ok = false;
            // Listed keys are tried before the nested name, so a name that is both counts as a
            // plain member.
            if (const int i = find(keys, key_); i >= 0) {
                // A key's position in the schema is its position in the array, so a schema must
                // list no more than kMaxMembers keys.
                Member& m = members[static_cast<std::size_t>(i)];
                // Without the reset, string() would append the second value to the text of the
                // first, and array elements would pile up.
                m = Member{}; // a repeated key: the last value counts
                ok = member(m, depth + 1);
            } else if (top && !schema_.nested.empty() && key_ == schema_.nested) {
                // The last occurrence counts here too, even when it is not an object:
                // {"n":{"a":1},"n":5} with "n" as the nested name leaves the nested members empty.
                for (Member& m : out_.nested) m = Member{};
                // Passing false for `top` stops the search at one level; an object of the same
                // name further down is only skipped.
                if (p_ != end_ && *p_ == '{') ok = depth + 1 <= json_max_depth && object(schema_.nested_keys, out_.nested, depth + 1, false);
                else ok = skip_value(depth + 1);
            } else {
                ok = skip_value(depth + 1);
            }
            if (!ok) return false;
            ws();
            if (p_ == end_) return false;
            if (*p_ == '}') {
                ++p_;
                return true;
            }
            if (*p_ != ',') return false;
            ++p_;
            ws();
        }
    }

    bool top_object() { return object(schema_.keys, out_.members, 1, true); }

    // The text need not end in a null character, so p_ has to be compared with end_ before it is
    // read.
    const char* p_;
    const char* end_;
    const DescriptionSchema& schema_;
    Description& out_;
    // One buffer serves both levels. Reading a nested object overwrites it, so it is not valid
    // once the member's value has been read.
    std::string key_;
};

// Strict JSON has no place for a byte order mark, so every one at the front is removed before
// either parser sees the text.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

} // namespace

// Builds from a tree value what StrictPass::member builds from text. Both routes must give equal
// Members, so a change to one belongs in the other as well.
Member member_of(const json& v) {
    Member m;
    switch (v.type()) {
    case json::value_t::string:
        m.kind = Member::Kind::string;
        m.text = v.get_ref<const std::string&>();
        break;
    case json::value_t::number_integer:
        m.kind = Member::Kind::integer;
        m.integer = v.get<std::int64_t>();
        break;
    case json::value_t::number_unsigned:
        m.kind = Member::Kind::unsigned_integer;
        m.unsigned_integer = v.get<std::uint64_t>();
        break;
    case json::value_t::number_float:
        m.kind = Member::Kind::floating;
        m.floating = v.get<double>();
        break;
    case json::value_t::array:
        m.kind = Member::Kind::array;
        for (const json& e : v)
            if (e.is_string()) m.strings.push_back(e.get_ref<const std::string&>());
        break;
    // Booleans, null and objects end here, as they do in the strict pass.
    default: m.kind = Member::Kind::other; break;
    }
    return m;
}

// Writes only the members it finds and clears nothing, so `d` should come in empty. A value that
// is not an object leaves it untouched.
void description_members(const json& value, const DescriptionSchema& schema, Description& d) {
    if (!value.is_object()) return;
    d.object = true;
    for (std::size_t i = 0; i < schema.keys.size(); ++i)
        if (auto it = value.find(schema.keys[i]); it != value.end()) d.members[i] = member_of(*it);
    if (!schema.nested.empty()) {
        if (auto it = value.find(schema.nested); it != value.end() && it->is_object()) {
            for (std::size_t i = 0; i < schema.nested_keys.size(); ++i)
                if (auto n = it->find(schema.nested_keys[i]); n != it->end()) d.nested[i] = member_of(*n);
        }
    }
}

// Success means the text could be read, not that it was an object; out.object tells that. `out`
// should be empty on entry, since the strict pass does not clear it, and it is empty again after
// an error.
std::expected<void, std::string> parse_description_members(std::string_view text, const DescriptionSchema& schema,
                                                           Description& out) {
    while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
    if (StrictPass(text, schema, out).run()) return {};
    // Needed because description_members does not touch absent keys, so leftovers from the failed
    // pass would look like real values.
    out = Description{}; // what the pass left behind
    auto value = parse_description(text);
    if (!value) return std::unexpected(std::move(value.error()));
    description_members(*value, schema, out);
    return {};
}

// Numbers count as text too; blank strings, arrays and the other kinds give nullopt.
std::optional<std::string> text_member(Member& m) {
    switch (m.kind) {
    case Member::Kind::string: {
        const std::string_view t = trim_ws(m.text);
        if (t.empty()) return std::nullopt;
        // With nothing to trim the string is moved out rather than copied, so a second call on the
        // same Member may find it empty.
        if (t.size() == m.text.size()) return std::move(m.text);
        return std::string(t);
    }
    case Member::Kind::integer: return std::to_string(m.integer);
    case Member::Kind::unsigned_integer: return std::to_string(m.unsigned_integer);
    case Member::Kind::floating:
        if (!std::isfinite(m.floating)) return std::nullopt;
        return format_f64(m.floating);
    default: return std::nullopt;
    }
}

// Numbers outside the 64-bit range are clamped to its ends, while a string outside it gives
// nullopt.
std::optional<std::int64_t> int_member(const Member& m) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    switch (m.kind) {
    case Member::Kind::string: {
        std::string_view t = trim_ws(m.text);
        const bool plus = !t.empty() && t.front() == '+';
        if (plus) t.remove_prefix(1);
        // from_chars takes an optional '-' and digits; a second sign fails.
        if (t.empty() || t.front() == '+' || (plus && t.front() == '-')) return std::nullopt;
        std::int64_t v = 0;
        auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        // The whole string must be the number: "5.0" and "5 kg" give nothing rather than 5.
        if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
        return v;
    }
    case Member::Kind::integer: return m.integer;
    case Member::Kind::unsigned_integer:
        // Compared as unsigned before the cast; cast first, a value above the maximum would turn
        // negative.
        return m.unsigned_integer > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(m.unsigned_integer);
    case Member::Kind::floating: {
        const double d = m.floating;
        if (std::isnan(d)) return 0;
        // Converting a double outside the integer's range is undefined, so the limits are tested
        // first. They are written as doubles because 2^63 is exact in that type, while the integer
        // maximum is not.
        if (d >= 9223372036854775808.0) return kMax;
        if (d <= -9223372036854775808.0) return kMin;
        // Cuts toward zero: 2.9 gives 2 and -2.9 gives -2.
        return static_cast<std::int64_t>(d);
    }
    default: return std::nullopt;
    }
}

// Keeps the order and any duplicates and drops blank entries. A lone string is not taken as a
// single tag; whatever is not an array gives an empty list.
std::vector<std::string> tags_member(Member& m) {
    std::vector<std::string> out;
    if (m.kind != Member::Kind::array) return out;
    out.reserve(m.strings.size());
    for (std::string& s : m.strings) {
        const std::string_view t = trim_ws(s);
        if (t.empty()) continue;
        // Entries that need no trimming are moved out, which leaves m.strings partly emptied.
        if (t.size() == s.size()) out.push_back(std::move(s));
        else out.emplace_back(t);
    }
    return out;
}

} // namespace ac::core::detail
