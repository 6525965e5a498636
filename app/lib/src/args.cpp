/*
 * Turns loosely typed JSON into C++ values, or into an error text that says what was found and
 * what was expected. The small as_ functions convert one value each, and Record reads a whole
 * struct from an object or a positional array, handing its members to those same functions.
 * Parsing from text runs through a SAX handler that builds the usual tree while noting where a key
 * occurs twice in one object. Failures come back as the error side of std::expected, and
 * invalid_arg wraps such a detail with the command and argument name.
 */
#include "app/args.hpp"

#include "ac/core/json_kinds.hpp"

#include <algorithm>

#include <ac/core/json.hpp>

namespace app::args {

std::string describe(const Json& v) { return ac::core::describe_json_value(v); }

std::string invalid_type(const Json& v, std::string_view expected) { return ac::core::invalid_json_type(v, expected); }

std::string invalid_arg(std::string_view command, std::string_view key, std::string_view detail) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(detail);
}

std::string missing_key(std::string_view command, std::string_view key) {
    return invalid_arg(command, key,
                       "command " + std::string(command) + " missing required key " + std::string(key));
}

std::string unknown_command(std::string_view name) {
    // The name may hold broken bytes, so it is made valid UTF-8 before it becomes part of a
    // message.
    return "command " + ac::core::to_valid_utf8(name) + " not found";
}

std::expected<std::string, std::string> as_string(const Json& v) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    return v.get<std::string>();
}

std::expected<bool, std::string> as_bool(const Json& v) {
    if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
    return v.get<bool>();
}

std::expected<std::int64_t, std::string> as_int(const Json& v, std::int64_t min, std::int64_t max,
                                                std::string_view type) {
    // Unsigned storage is tested first because is_number_integer is also true for it, and reading
    // a value above the signed range as int64 would wrap. Only `max` is compared here, so `min`
    // must be 0 or less and `max` must not be negative. With max 65535, 70000 is refused as
    // "invalid value: integer `70000`, expected u16".
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(max))
            return std::unexpected("invalid value: integer `" + std::to_string(u) + "`, expected " +
                                   std::string(type));
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        if (i < min || i > max)
            return std::unexpected("invalid value: integer `" + std::to_string(i) + "`, expected " +
                                   std::string(type));
        return i;
    }
    return std::unexpected(invalid_type(v, type));
}

// Relies on the parser storing integers without a minus sign as unsigned. A signed one, such as
// -3, is therefore a wrong value rather than a wrong type, and 2.0 is a wrong type because it is
// stored as a float.
std::expected<std::uint64_t, std::string> as_u64(const Json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer())
        return std::unexpected("invalid value: integer `" + std::to_string(v.get<std::int64_t>()) +
                               "`, expected u64");
    return std::unexpected(invalid_type(v, "u64"));
}

std::expected<std::int64_t, std::string> as_i64(const Json& v) {
    // Containers are answered here with fixed wording; all other kinds get their text from as_int.
    if (v.is_array()) return std::unexpected(std::string("invalid type: sequence, expected i64"));
    if (v.is_object()) return std::unexpected(std::string("invalid type: map, expected i64"));
    return as_int(v, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), "i64");
}

std::expected<std::string, std::string> as_variant(const Json& v, std::span<const std::string_view> allowed) {
    // "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
    std::string list = allowed.size() > 2 ? "one of " : "";
    for (std::size_t i = 0; i < allowed.size(); ++i) {
        if (i > 0) list += allowed.size() == 2 ? " or " : ", ";
        list += "`" + std::string(allowed[i]) + "`";
    }
    // The list of choices is built before this test because both error texts need it. The match
    // below is exact, so case matters.
    if (!v.is_string()) return std::unexpected(invalid_type(v, list));
    const auto& s = v.get_ref<const std::string&>();
    for (auto a : allowed)
        if (s == a) return s;
    return std::unexpected("unknown variant `" + ac::core::to_valid_utf8(s) + "`, expected " + list);
}

std::expected<std::vector<std::string>, std::string> as_string_list(const Json& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        auto s = as_string(e);
        // The first element that is not a string ends the conversion, and its error does not tell
        // the position.
        if (!s) return std::unexpected(s.error());
        out.push_back(std::move(*s));
    }
    return out;
}

// Keeps pointers into `v` instead of copies, so `v` must outlive the Record and stay unchanged.
// Members that are not found are left out without an error; whether that matters is decided later
// by the reader, through its fallback.
std::expected<Record, std::string> Record::open(const Json& v, std::string_view struct_name,
                                                std::initializer_list<std::string_view> members) {
    Record r;
    if (v.is_object()) {
        for (auto m : members) {
            auto it = v.find(std::string(m));
            if (it != v.end()) r.members_.emplace_back(std::string(m), &*it);
        }
        return r;
    }
    if (v.is_array()) {
        // A shorter array is accepted: with members a, b, c and two elements, a and b are bound in
        // order and c counts as absent. A longer one has elements without a name and is refused.
        if (v.size() > members.size())
            return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected struct " +
                                   std::string(struct_name) + " with " + std::to_string(members.size()) +
                                   " elements");
        std::size_t i = 0;
        for (auto m : members) {
            if (i >= v.size()) break;
            r.members_.emplace_back(std::string(m), &v[i++]);
        }
        return r;
    }
    return std::unexpected(invalid_type(v, "struct " + std::string(struct_name)));
}

const Json* Record::find(std::string_view member) const {
    for (const auto& [k, p] : members_)
        if (k == member) return p;
    return nullptr;
}

// The fallback covers only an absent member. One that is present but null goes to as_bool and
// fails as a wrong type.
std::expected<bool, std::string> Record::boolean(std::string_view member, std::optional<bool> fallback) const {
    const Json* v = find(member);
    if (!v) {
        if (fallback) return *fallback;
        return std::unexpected("missing field `" + std::string(member) + "`");
    }
    return as_bool(*v);
}

std::expected<std::string, std::string> Record::text(std::string_view member,
                                                     std::optional<std::string> fallback) const {
    const Json* v = find(member);
    if (!v) {
        if (fallback) return *fallback;
        return std::unexpected("missing field `" + std::string(member) + "`");
    }
    return as_string(*v);
}

// Here null means the same as absent, unlike in text(); another type is still an error.
std::expected<std::optional<std::string>, std::string> Record::opt_text(std::string_view member) const {
    const Json* v = find(member);
    if (!v || v->is_null()) return std::optional<std::string>{};
    auto s = as_string(*v);
    if (!s) return std::unexpected(s.error());
    return std::optional<std::string>(std::move(*s));
}

} // namespace app::args

namespace app::args {
namespace {
// Forwards each parser event to the library's tree builder and keeps a stack of open containers
// beside it, so that a repeated key can be reported with its full path.
class RepeatSax : public nlohmann::json_sax<Json> {
public:
    // With false the tree builder reports a parse error by returning false instead of throwing.
    explicit RepeatSax(Json& root) : dom_(root, false) {}

    // value_done() is always true; the && only places the counting before the forwarding.
    bool null() override { return value_done() && dom_.null(); }
    bool boolean(bool v) override { return value_done() && dom_.boolean(v); }
    bool number_integer(number_integer_t v) override { return value_done() && dom_.number_integer(v); }
    bool number_unsigned(number_unsigned_t v) override { return value_done() && dom_.number_unsigned(v); }
    bool number_float(number_float_t v, const string_t& s) override {
        return value_done() && dom_.number_float(v, s);
    }
    bool string(string_t& v) override { return value_done() && dom_.string(v); }
    bool binary(binary_t& v) override { return value_done() && dom_.binary(v); }
    bool start_object(std::size_t n) override {
        // An opened container is not counted in its parent until it closes, so paths noted inside
        // it still carry its own index.
        frames_.push_back(Frame{true, {}, {}, 0});
        return dom_.start_object(n);
    }
    bool key(string_t& k) override {
        Frame& f = frames_.back();
        // A repeat does not stop the parse: the path is noted and the later value replaces the
        // earlier one in the tree. A key given three times is noted twice.
        if (std::find(f.keys.begin(), f.keys.end(), k) != f.keys.end()) {
            auto path = current_path();
            path.push_back(k);
            repeats_.push_back(std::move(path));
        } else {
            f.keys.push_back(k);
        }
        f.current = k;
        return dom_.key(k);
    }
    bool end_object() override {
        // The frame must go before value_done() runs, so that the parent array's index advances
        // and not that of the container just closed.
        frames_.pop_back();
        return value_done() && dom_.end_object();
    }
    bool start_array(std::size_t n) override {
        frames_.push_back(Frame{false, {}, {}, 0});
        return dom_.start_array(n);
    }
    bool end_array() override {
        frames_.pop_back();
        return value_done() && dom_.end_array();
    }
    bool parse_error(std::size_t pos, const std::string& tok, const nlohmann::detail::exception& ex) override {
        error_ = ex.what();
        // Drops the library's bracketed exception id from the front and keeps the readable part.
        if (auto at = error_.find("] "); at != std::string::npos && error_.front() == '[')
            error_ = error_.substr(at + 2);
        return dom_.parse_error(pos, tok, ex);
    }

    const std::string& error() const { return error_; }
    // Moves the list out, so it is meant to be taken once, after the parse.
    std::vector<std::vector<std::string>> take_repeats() { return std::move(repeats_); }

private:
    // Objects use `keys` and `current`, arrays use `index`, which is the position of the element
    // being read.
    struct Frame {
        bool object;
        std::vector<std::string> keys;
        std::string current;
        std::size_t index;
    };
    // Called when a value (scalar or closed container) ends: advances the enclosing array's index.
    bool value_done() {
        if (!frames_.empty() && !frames_.back().object) ++frames_.back().index;
        return true;
    }
    std::vector<std::string> current_path() const {
        std::vector<std::string> path;
        // The innermost frame is left out because the caller appends the repeated key itself. In
        // {"a":[{"b":1},{"b":2,"b":3}]} the first element's end moves the index to 1, so the
        // second b is noted as a, 1, b.
        for (std::size_t i = 0; i + 1 < frames_.size(); ++i)
            path.push_back(frames_[i].object ? frames_[i].current : std::to_string(frames_[i].index));
        return path;
    }

    nlohmann::detail::json_sax_dom_parser<Json> dom_;
    std::vector<Frame> frames_;
    std::vector<std::vector<std::string>> repeats_;
    std::string error_;
};
} // namespace

std::expected<NotedJson, std::string> parse_noting_repeats(std::string_view text) {
    // Nesting depth is tested on the raw text, before a tree is built from it.
    if (ac::core::json_too_deep(text)) return std::unexpected(ac::core::json_too_deep_text());
    NotedJson out;
    RepeatSax sax(out.value);
    // The two flags make text after the first value an error and refuse comments.
    bool ok = Json::sax_parse(text.begin(), text.end(), &sax, Json::input_format_t::json, true, false);
    if (!ok) return std::unexpected(sax.error().empty() ? std::string("invalid JSON") : sax.error());
    out.repeats = sax.take_repeats();
    return out;
}

} // namespace app::args
