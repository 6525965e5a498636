/*
 * Reads strict JSON from memory by recursive descent, either into a full tree or as a list whose
 * records are handed out one by one with only the wanted members. Reader moves one cursor over the
 * text; its parse methods return false once the shared error is set, and callers pass that
 * straight up. The public functions check UTF-8 first, so string reading can copy raw bytes.
 * Values store 32-bit end offsets into the text, which is why its size is limited.
 */
#include "ac/online/json_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "ac/core/json.hpp"
#include "ac/core/text.hpp"

namespace ac::online {

namespace {

// Bounds the recursion, and with it the stack. The outermost value has depth 0, so 128 nested
// lists or objects are accepted and the 129th is refused.
constexpr int kMaxDepth = 128;

// Good for a single pass: call run() or records() once. It holds a view, so the text must outlive
// it.
class Reader {
public:
    explicit Reader(std::string_view text) : t_(text) {}

    std::expected<JsonValue, JsonError> run() {
        // Offsets are cast to uint32_t throughout, so a longer text would give wrapped `end`
        // values. The largest accepted size is 4294967294.
        if (t_.size() > std::numeric_limits<std::uint32_t>::max() - 1)
            return std::unexpected(json_error_at(t_, 0, "document too large"));
        JsonValue root;
        skip_ws();
        if (!value(root, 0)) return std::unexpected(std::move(err_));
        skip_ws();
        // Positions count the bytes consumed with the offending one included, hence the + 1: "1 2"
        // fails at column 3.
        if (p_ < t_.size()) return std::unexpected(json_error_at(t_, p_ + 1, "trailing characters"));
        return root;
    }

    // The whole text as one array whose items go to `on_item` one at a time (see read_json_records).
    std::expected<void, JsonError> records(const RecordFilter& filter,
                                           const std::function<void(JsonValue&&)>& on_item) {
        if (t_.size() > std::numeric_limits<std::uint32_t>::max() - 1)
            return std::unexpected(json_error_at(t_, 0, "document too large"));
        skip_ws();
        if (p_ >= t_.size()) return std::unexpected(json_error_at(t_, t_.size(), "EOF while parsing a value"));
        if (t_[p_] != '[') {
            // Not a list: read as a whole, for the same checks and messages.
            JsonValue v;
            if (!value(v, 0)) return std::unexpected(std::move(err_));
            skip_ws();
            if (p_ < t_.size()) return std::unexpected(json_error_at(t_, p_ + 1, "trailing characters"));
            // A valid text that is not a list counts as success, with no call of `on_item`.
            return {};
        }
        ++p_;
        // The outer list is level 1, so nesting inside records meets the same limit as in run().
        if (!list_items(1, [&](int depth) {
                JsonValue item;
                // Only objects are filtered. Other items still reach `on_item`: a number or
                // boolean with its value, a string or list with its kind alone.
                if (p_ < t_.size() && t_[p_] == '{') {
                    if (depth >= kMaxDepth) return fail_here("recursion limit exceeded");
                    ++p_;
                    item.kind = JsonValue::Kind::Object;
                    if (!shallow_object(item, depth + 1, filter)) return false;
                    // skip() sets `end` itself; this object was opened by hand, so its end is set
                    // here.
                    item.end = static_cast<std::uint32_t>(p_);
                } else if (!skip(item, depth)) {
                    return false;
                }
                on_item(std::move(item));
                return true;
            }))
            return std::unexpected(std::move(err_));
        skip_ws();
        if (p_ < t_.size()) return std::unexpected(json_error_at(t_, p_ + 1, "trailing characters"));
        return {};
    }

private:
    std::string_view t_;
    // The next unread byte. It never passes t_.size(), and being equal to it means the text is
    // used up.
    std::size_t p_ = 0;
    // Meaningful only after a parse method has returned false; run() and records() move it out.
    JsonError err_;

    // The items of a list after its "[", each read by `item(depth)` standing on its first byte.
    template <class Item>
    bool list_items(int depth, const Item& item) {
        skip_ws();
        if (p_ >= t_.size()) return fail(t_.size(), "EOF while parsing a list");
        if (t_[p_] == ']') {
            ++p_;
            return true;
        }
        for (;;) {
            if (p_ >= t_.size()) return fail(t_.size(), "EOF while parsing a value");
            if (!item(depth)) return false;
            skip_ws();
            if (p_ >= t_.size()) return fail(t_.size(), "EOF while parsing a list");
            char c = t_[p_];
            if (c == ',') {
                ++p_;
                skip_ws();
                // Looked for here so that "[1,]" is told as a trailing comma; otherwise the "]"
                // would be reported as a missing value.
                if (p_ < t_.size() && t_[p_] == ']') return fail_here("trailing comma");
                continue;
            }
            if (c == ']') {
                ++p_;
                return true;
            }
            return fail_here("expected `,` or `]`");
        }
    }

    // A value read and checked but not kept; its kind only, for a list or an object.
    bool skip(JsonValue& kind_only, int depth) {
        if (p_ >= t_.size()) return fail(t_.size(), "EOF while parsing a value");
        const char c = t_[p_];
        if (c == '"') {
            ++p_;
            kind_only.kind = JsonValue::Kind::String;
            // Null means check only: escapes are still validated, but no text is built.
            if (!string_to(nullptr)) return false;
        } else if (c == '[') {
            if (depth >= kMaxDepth) return fail_here("recursion limit exceeded");
            ++p_;
            kind_only.kind = JsonValue::Kind::Array;
            // One scratch value serves all items, because nothing reads it afterwards.
            JsonValue scratch;
            if (!list_items(depth + 1, [&](int d) { return skip(scratch, d); })) return false;
        } else if (c == '{') {
            if (depth >= kMaxDepth) return fail_here("recursion limit exceeded");
            ++p_;
            kind_only.kind = JsonValue::Kind::Object;
            if (!object_members(depth + 1, [&](std::string*, int d) {
                    JsonValue scratch;
                    return skip(scratch, d);
                }, false))
                return false;
        } else if (!value(kind_only, depth)) {
            return false;
        }
        kind_only.end = static_cast<std::uint32_t>(p_);
        return true;
    }

    // The members of an object after its "{": each key (read into a string when `keep_keys`) and
    // then `member(key, depth)` standing on the value's first byte.
    template <class Member>
    bool object_members(int depth, const Member& member, bool keep_keys) {
        skip_ws();
        if (p_ >= t_.size()) return fail(t_.size(), "EOF while parsing an object");
        if (t_[p_] == '}') {
            ++p_;
            return true;
        }
        std::string key;
        for (;;) {
            if (p_ >= t_.size()) return fail(t_.size(), "EOF while parsing an object");
            if (t_[p_] != '"') return fail_here("key must be a string");
            ++p_;
            // string_to appends, so without this a key would begin with the previous one.
            key.clear();
            if (!string_to(keep_keys ? &key : nullptr)) return false;
            skip_ws();
            if (p_ >= t_.size()) return fail(t_.size(), "EOF while parsing an object");
            if (t_[p_] != ':') return fail_here("expected `:`");
            ++p_;
            skip_ws();
            if (!member(keep_keys ? &key : nullptr, depth)) return false;
            skip_ws();
            if (p_ >= t_.size()) return fail(t_.size(), "EOF while parsing an object");
            char c = t_[p_];
            if (c == ',') {
                ++p_;
                skip_ws();
                if (p_ < t_.size() && t_[p_] == '}') return fail_here("trailing comma");
                continue;
            }
            if (c == '}') {
                ++p_;
                return true;
            }
            return fail_here("expected `,` or `}`");
        }
    }

    // One record: the members the filter keeps, each once (the last one given).
    bool shallow_object(JsonValue& out, int depth, const RecordFilter& filter) {
        return object_members(depth, [&](std::string* key, int d) {
            // Without a keep_member function every member is dropped. The key is never null here,
            // because keys are asked for below.
            if (!filter.keep_member || !filter.keep_member(*key)) {
                JsonValue scratch;
                return skip(scratch, d);
            }
            JsonValue v;
            // Read into a local first, so `out.members` changes only once the whole value has
            // proved valid.
            if (!shallow_value(v, d, filter)) return false;
            for (JsonMember& m : out.members)
                if (m.key == *key) {
                    m.value = std::move(v);
                    // Records carry no key offsets; a newly added member gets 0 as well.
                    m.key_end = 0;
                    return true;
                }
            out.members.push_back(JsonMember{std::move(*key), 0, std::move(v)});
            return true;
        }, true);
    }

    // A member's value: a scalar as it is, a list with its first scalar items, an object empty.
    bool shallow_value(JsonValue& out, int depth, const RecordFilter& filter) {
        if (p_ >= t_.size()) return fail(t_.size(), "EOF while parsing a value");
        const char c = t_[p_];
        if (c == '{') return skip(out, depth);
        if (c != '[') return value(out, depth);
        if (depth >= kMaxDepth) return fail_here("recursion limit exceeded");
        ++p_;
        out.kind = JsonValue::Kind::Array;
        if (!list_items(depth + 1, [&](int d) {
                // Needs no end test, as list_items has made sure that a byte is left.
                const char first = t_[p_];
                if (first == '[' || first == '{' || out.items.size() >= filter.max_items) {
                    JsonValue scratch;
                    return skip(scratch, d);
                }
                out.items.emplace_back();
                return value(out.items.back(), d);
            }))
            return false;
        out.end = static_cast<std::uint32_t>(p_);
        return true;
    }

    // `consumed` is a byte count, cut to the text's size because p_ + 1 can pass the end. Returns
    // false so that callers can return the call itself.
    bool fail(std::size_t consumed, const char* message) {
        err_ = json_error_at(t_, std::min(consumed, t_.size()), message);
        return false;
    }
    bool fail_here(const char* message) { return fail(p_ + 1, message); }

    void skip_ws() {
        // Only these four bytes are whitespace in JSON; a form feed or a no-break space is an
        // error.
        while (p_ < t_.size()) {
            char c = t_[p_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') ++p_;
            else break;
        }
    }

    // Goes byte by byte so that the error points at the first wrong one. It does not look at what
    // follows: in "nullx" the caller finds the "x".
    bool literal(std::string_view word) {
        for (char c : word) {
            if (p_ >= t_.size()) return fail(t_.size(), "EOF while parsing a value");
            if (t_[p_] != c) return fail_here("expected ident");
            ++p_;
        }
        return true;
    }

    // `depth` is the number of lists and objects already open. `out` should be fresh: fields of
    // another kind are not reset, and string text is appended.
    bool value(JsonValue& out, int depth) {
        if (p_ >= t_.size()) return fail(t_.size(), "EOF while parsing a value");
        char c = t_[p_];
        switch (c) {
        case 'n':
            if (!literal("null")) return false;
            out.kind = JsonValue::Kind::Null;
            break;
        case 't':
            if (!literal("true")) return false;
            out.kind = JsonValue::Kind::Bool;
            out.boolean = true;
            break;
        case 'f':
            if (!literal("false")) return false;
            out.kind = JsonValue::Kind::Bool;
            out.boolean = false;
            break;
        case '"':
            ++p_;
            out.kind = JsonValue::Kind::String;
            if (!string(out.s)) return false;
            break;
        case '[':
            if (depth >= kMaxDepth) return fail_here("recursion limit exceeded");
            ++p_;
            out.kind = JsonValue::Kind::Array;
            if (!array(out, depth + 1)) return false;
            break;
        case '{':
            if (depth >= kMaxDepth) return fail_here("recursion limit exceeded");
            ++p_;
            out.kind = JsonValue::Kind::Object;
            if (!object(out, depth + 1)) return false;
            break;
        // The first byte alone chooses the type, so "+1", ".5" and "NaN" all end as "expected
        // value".
        default:
            if (c == '-' || (c >= '0' && c <= '9')) {
                if (!number(out)) return false;
            } else {
                return fail_here("expected value");
            }
        }
        // Just past the value's last byte, before any whitespace that follows.
        out.end = static_cast<std::uint32_t>(p_);
        return true;
    }

    // Follows the same rules as list_items but stores each item; a change to the grammar or
    // messages belongs in both.
    bool array(JsonValue& out, int depth) {
        skip_ws();
        if (p_ >= t_.size()) return fail(t_.size(), "EOF while parsing a list");
        if (t_[p_] == ']') {
            ++p_;
            return true;
        }
        for (;;) {
            // The item is filled in place, so a failure leaves a half-read one behind; run() then
            // discards the whole tree.
            out.items.emplace_back();
            if (!value(out.items.back(), depth)) return false;
            skip_ws();
            if (p_ >= t_.size()) return fail(t_.size(), "EOF while parsing a list");
            char c = t_[p_];
            if (c == ',') {
                ++p_;
                skip_ws();
                if (p_ < t_.size() && t_[p_] == ']') return fail_here("trailing comma");
                continue;
            }
            if (c == ']') {
                ++p_;
                return true;
            }
            return fail_here("expected `,` or `]`");
        }
    }

    // Keeps repeated keys as separate members in the order given; get() and sorted_members()
    // settle later which one counts.
    bool object(JsonValue& out, int depth) {
        skip_ws();
        if (p_ >= t_.size()) return fail(t_.size(), "EOF while parsing an object");
        if (t_[p_] == '}') {
            ++p_;
            return true;
        }
        for (;;) {
            if (p_ >= t_.size()) return fail(t_.size(), "EOF while parsing an object");
            if (t_[p_] != '"') return fail_here("key must be a string");
            ++p_;
            out.members.emplace_back();
            // Stays valid while the value is read, because the recursion grows the lists inside
            // `m`, not `out.members`.
            JsonMember& m = out.members.back();
            if (!string(m.key)) return false;
            // Just past the key's closing quote.
            m.key_end = static_cast<std::uint32_t>(p_);
            skip_ws();
            if (p_ >= t_.size()) return fail(t_.size(), "EOF while parsing an object");
            if (t_[p_] != ':') return fail_here("expected `:`");
            ++p_;
            skip_ws();
            if (!value(m.value, depth)) return false;
            skip_ws();
            if (p_ >= t_.size()) return fail(t_.size(), "EOF while parsing an object");
            char c = t_[p_];
            if (c == ',') {
                ++p_;
                skip_ws();
                if (p_ < t_.size() && t_[p_] == '}') return fail_here("trailing comma");
                continue;
            }
            if (c == '}') {
                ++p_;
                return true;
            }
            return fail_here("expected `,` or `}`");
        }
    }

    static void push(std::string* out, char c) {
        if (out) out->push_back(c);
    }

    // Returns 0 to 65535, or -1 with the error set, which no four digits can produce. "00e9" gives
    // 14 * 16 + 9 = 233.
    int hex4() {
        if (p_ + 4 > t_.size()) {
            fail(t_.size(), "EOF while parsing a string");
            return -1;
        }
        int v = 0;
        for (int k = 0; k < 4; ++k) {
            char c = t_[p_];
            int d;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else {
                fail_here("invalid escape");
                return -1;
            }
            v = v * 16 + d;
            ++p_;
        }
        return v;
    }

    bool string(std::string& out) { return string_to(&out); }

    // Reads a string's rest after its opening quote; appends its text to `out` unless that is null.
    bool string_to(std::string* out) {
        for (;;) {
            // Copy the run up to the next quote, backslash or control character.
            std::size_t start = p_;
            while (p_ < t_.size()) {
                // Unsigned, because where char is signed the bytes from 0x80 up would be negative
                // and pass for control characters.
                unsigned char c = static_cast<unsigned char>(t_[p_]);
                if (c == '"' || c == '\\' || c < 0x20) break;
                ++p_;
            }
            if (out) out->append(t_.data() + start, p_ - start);
            if (p_ >= t_.size()) return fail(t_.size(), "EOF while parsing a string");
            char c = t_[p_];
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c != '\\') return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
            ++p_;
            if (p_ >= t_.size()) return fail(t_.size(), "EOF while parsing a string");
            // The cursor is already past the escape letter here, so the errors below pass p_ and
            // not p_ + 1.
            char e = t_[p_++];
            switch (e) {
            case '"': push(out, '"'); break;
            case '\\': push(out, '\\'); break;
            case '/': push(out, '/'); break;
            case 'b': push(out, '\b'); break;
            case 'f': push(out, '\f'); break;
            case 'n': push(out, '\n'); break;
            case 'r': push(out, '\r'); break;
            case 't': push(out, '\t'); break;
            case 'u': {
                int cp = hex4();
                if (cp < 0) return false;
                // This range holds second halves of surrogate pairs, which cannot stand first.
                if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(p_, "lone leading surrogate in hex escape");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    for (std::size_t k = 0; k < 2; ++k) {
                        if (p_ + k >= t_.size()) return fail(t_.size(), "EOF while parsing a string");
                        if (t_[p_ + k] != "\\u"[k]) return fail(p_, "unexpected end of hex escape");
                    }
                    p_ += 2;
                    int lo = hex4();
                    if (lo < 0) return false;
                    if (lo < 0xDC00 || lo > 0xDFFF) return fail(p_, "lone leading surrogate in hex escape");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                }
                if (out) ac::core::append_utf8(*out, static_cast<char32_t>(cp));
                break;
            }
            default: return fail(p_, "invalid escape");
            }
        }
    }

    // Walks the JSON grammar first and then converts exactly that slice, so from_chars never
    // decides what counts as a number. The caller ensures that a byte is left.
    bool number(JsonValue& out) {
        const std::size_t start = p_;
        bool neg = false;
        if (t_[p_] == '-') {
            neg = true;
            ++p_;
        }
        auto digit = [&] { return p_ < t_.size() && t_[p_] >= '0' && t_[p_] <= '9'; };
        if (!digit()) {
            if (p_ >= t_.size()) return fail(t_.size(), "EOF while parsing a value");
            return fail_here("invalid number");
        }
        // A leading zero must stand alone: "0" and "0.5" pass, "01" is refused.
        if (t_[p_] == '0') {
            ++p_;
            if (digit()) return fail_here("invalid number");
        } else {
            while (digit()) ++p_;
        }
        bool is_float = false;
        if (p_ < t_.size() && t_[p_] == '.') {
            is_float = true;
            ++p_;
            if (!digit()) return p_ >= t_.size() ? fail(t_.size(), "EOF while parsing a value") : fail_here("invalid number");
            while (digit()) ++p_;
        }
        if (p_ < t_.size() && (t_[p_] == 'e' || t_[p_] == 'E')) {
            is_float = true;
            ++p_;
            if (p_ < t_.size() && (t_[p_] == '+' || t_[p_] == '-')) ++p_;
            if (!digit()) return p_ >= t_.size() ? fail(t_.size(), "EOF while parsing a value") : fail_here("invalid number");
            while (digit()) ++p_;
        }
        const char* b = t_.data() + start;
        const char* e = t_.data() + p_;
        // A fraction or exponent makes a Float even when the value is whole, so "1.0" and "1e2"
        // are not Int.
        if (!is_float) {
            if (neg) {
                std::int64_t v = 0;
                auto r = std::from_chars(b, e, v);
                if (r.ec == std::errc() && r.ptr == e) {
                    out.kind = JsonValue::Kind::Int;
                    out.i = v;
                    return true;
                }
            } else {
                std::uint64_t v = 0;
                auto r = std::from_chars(b, e, v);
                if (r.ec == std::errc() && r.ptr == e) {
                    // Int is preferred whenever the value fits: 9223372036854775807 is Int,
                    // 9223372036854775808 is UInt, and 18446744073709551616 falls through to
                    // Float.
                    if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                        out.kind = JsonValue::Kind::Int;
                        out.i = static_cast<std::int64_t>(v);
                    } else {
                        out.kind = JsonValue::Kind::UInt;
                        out.u = v;
                    }
                    return true;
                }
            }
            // Too large for 64 bits: read as a float.
        }
        double d = 0;
        auto r = std::from_chars(b, e, d);
        // from_chars gives this one code for both too large and too small and leaves `d`
        // unchanged, so the exponent's sign decides: 1e400 is refused, and 1e-400 becomes 0.
        if (r.ec == std::errc::result_out_of_range) {
            // Underflow reads as zero; overflow is refused.
            bool tiny = false;
            for (const char* q = b; q < e; ++q)
                if (*q == 'e' || *q == 'E') {
                    tiny = q + 1 < e && q[1] == '-';
                    break;
                }
            if (!tiny) return fail(p_, "number out of range");
            d = neg ? -0.0 : 0.0;
        } else if (r.ec != std::errc() || !std::isfinite(d)) {
            return fail(p_, "number out of range");
        }
        out.kind = JsonValue::Kind::Float;
        out.f = d;
        return true;
    }
};

std::string short_number(double v) { return ac::core::format_f64(v); }

} // namespace

// Kinds that are not numbers give 0, so check `kind` where that matters. Integers beyond 2^53 may
// be rounded.
double JsonValue::as_double() const {
    switch (kind) {
    case Kind::Int: return static_cast<double>(i);
    case Kind::UInt: return static_cast<double>(u);
    case Kind::Float: return f;
    default: return 0;
    }
}

// Searches from the back, so the last of several equal keys wins. Null when the key is absent or
// this is not an object; the pointer is good only while `members` stays unchanged.
const JsonValue* JsonValue::get(std::string_view key) const {
    for (auto it = members.rbegin(); it != members.rend(); ++it)
        if (it->key == key) return &it->value;
    return nullptr;
}

// Orders by key bytes and keeps one member for each key: b, a = 1, a = 2 gives a = 2, b. The
// pointers lead into `members`, so this value must outlive them unchanged.
std::vector<const JsonMember*> JsonValue::sorted_members() const {
    std::vector<const JsonMember*> out;
    out.reserve(members.size());
    for (const JsonMember& m : members) out.push_back(&m);
    // Stable, so the members of one key keep their order and the last one wins below.
    std::stable_sort(out.begin(), out.end(), [](const JsonMember* a, const JsonMember* b) { return a->key < b->key; });
    std::vector<const JsonMember*> unique;
    unique.reserve(out.size());
    // Equal keys now stand together, and only the last of each run is taken, which agrees with
    // get().
    for (std::size_t k = 0; k < out.size(); ++k)
        if (k + 1 == out.size() || out[k + 1]->key != out[k]->key) unique.push_back(out[k]);
    return unique;
}

std::string JsonError::text() const {
    if (line == 0) return message;
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

JsonError json_error_at(std::string_view text, std::size_t consumed, std::string message) {
    consumed = std::min(consumed, text.size());
    std::string_view done = text.substr(0, consumed);
    std::size_t line = 1 + static_cast<std::size_t>(std::count(done.begin(), done.end(), '\n'));
    std::size_t nl = done.rfind('\n');
    std::size_t column = nl == std::string_view::npos ? consumed : consumed - nl - 1;
    return {std::move(message), line, column};
}

std::expected<JsonValue, JsonError> read_json(std::string_view text) {
    // The check yields only yes or no, so the position is a fixed start of text.
    if (!ac::core::is_valid_utf8(text)) return std::unexpected(JsonError{"invalid UTF-8", 1, 0});
    return Reader(text).run();
}

std::expected<void, JsonError> read_json_records(std::string_view text, const RecordFilter& filter,
                                               const std::function<void(JsonValue&&)>& on_item) {
    // Covers the whole text before the first item, so bad encoding delivers nothing, unlike a
    // syntax error found halfway.
    if (!ac::core::is_valid_utf8(text)) return std::unexpected(JsonError{"invalid UTF-8", 1, 0});
    return Reader(text).records(filter, on_item);
}

// Scalars are shown with their value, but lists and objects by type name alone, so their size does
// not lengthen the text.
std::string describe_json_value(const JsonValue& v) {
    switch (v.kind) {
    case JsonValue::Kind::Null: return "null";
    case JsonValue::Kind::Bool: return v.boolean ? "boolean `true`" : "boolean `false`";
    case JsonValue::Kind::Int: return "integer `" + std::to_string(v.i) + "`";
    case JsonValue::Kind::UInt: return "integer `" + std::to_string(v.u) + "`";
    case JsonValue::Kind::Float: return "floating point `" + short_number(v.f) + "`";
    case JsonValue::Kind::String: {
        std::string out = "string ";
        ac::core::append_json_string(out, v.s);
        return out;
    }
    case JsonValue::Kind::Array: return "sequence";
    case JsonValue::Kind::Object: return "map";
    }
    return "value";
}

} // namespace ac::online
