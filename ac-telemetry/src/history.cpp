/*
 * Keeps drive entries as one JSON object per line and reads them back newest first. Writing builds
 * the text by hand in a fixed member order, and reading relies on that: each line is first tried
 * with a direct scan for exactly this layout, then with an event-driven parser that takes members
 * in any order. A line that neither accepts is skipped, so a damaged one does not cost the others.
 * Both readers fill the same entry type, and the file functions at the end add the path and decide
 * how a missing or unreadable file is reported.
 */
#include "ac/telemetry/history.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>

#include <ac/core/json.hpp>
#include <vyre/platform/fs.hpp>

#include "canonical_scan.hpp"
#include "json_numbers.hpp"
#include "ac/telemetry/recording_file.hpp"

namespace ac::telemetry {
namespace fs = std::filesystem;
using namespace std::string_view_literals;

// ---------------------------------------------------------------------------------------------
// Writing

namespace {

// The longest 64-bit value takes 20 characters, so the buffer always suffices and the conversion
// result needs no error check.
void append_int(std::string& out, std::int64_t v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}
void append_uint(std::string& out, std::uint64_t v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

} // namespace

// The order, the names and the absence of spaces must match CanonicalLine. If only one side
// changes, lines written here fail the direct scan and fall to the general reader, which passes
// over names it does not know. No newline is added.
void append_history_entry_text(std::string& out, const Entry& e) {
    out += "{\"at\":"sv;
    append_int(out, e.at);
    out += ",\"car_id\":"sv;
    ac::core::append_json_string(out, e.car_id);
    out += ",\"car_name\":"sv;
    ac::core::append_json_string(out, e.car_name);
    out += ",\"track_id\":"sv;
    ac::core::append_json_string(out, e.track_id);
    out += ",\"layout_id\":"sv;
    // An absent value is written as null, not left out, because the direct scan expects every name
    // to be present.
    if (e.layout_id) ac::core::append_json_string(out, *e.layout_id);
    else out += "null"sv;
    out += ",\"track_name\":"sv;
    ac::core::append_json_string(out, e.track_name);
    out += ",\"mode\":"sv;
    ac::core::append_json_string(out, e.mode);
    out += ",\"duration_secs\":"sv;
    append_uint(out, e.duration_secs);
    out += ",\"drift\":"sv;
    if (e.drift) {
        out += "{\"points\":"sv;
        append_int(out, e.drift->points);
        out += ",\"combos\":"sv;
        append_int(out, e.drift->combos);
        out += ",\"levels\":"sv;
        append_int(out, e.drift->levels);
        out += '}';
    } else {
        out += "null"sv;
    }
    out += ",\"fps\":"sv;
    if (e.fps) {
        out += "{\"avg\":"sv;
        append_f64(out, e.fps->avg);
        out += ",\"min\":"sv;
        append_f64(out, e.fps->min);
        out += ",\"low_1pct\":"sv;
        append_f64(out, e.fps->low_1pct);
        out += ",\"windows\":"sv;
        append_uint(out, e.fps->windows);
        out += ",\"seconds\":"sv;
        append_f64(out, e.fps->seconds);
        out += '}';
    } else {
        out += "null"sv;
    }
    out += ",\"summary\":"sv;
    if (e.summary) {
        const Summary& m = *e.summary;
        out += "{\"seconds\":"sv;
        append_f32(out, m.seconds);
        out += ",\"distance_km\":"sv;
        append_f32(out, m.distance_km);
        out += ",\"top_speed\":"sv;
        append_f32(out, m.top_speed);
        out += ",\"max_angle\":"sv;
        append_f32(out, m.max_angle);
        out += ",\"avg_drift_angle\":"sv;
        append_f32(out, m.avg_drift_angle);
        out += ",\"drift_seconds\":"sv;
        append_f32(out, m.drift_seconds);
        out += ",\"drift_share\":"sv;
        append_f32(out, m.drift_share);
        out += ",\"longest_drift\":"sv;
        append_f32(out, m.longest_drift);
        out += ",\"drifts\":"sv;
        append_uint(out, m.drifts);
        out += ",\"angle_ok\":"sv;
        out += m.angle_ok ? "true}"sv : "false}"sv;
    } else {
        out += "null"sv;
    }
    out += ",\"has_telemetry\":"sv;
    out += e.has_telemetry ? "true}"sv : "false}"sv;
}

std::string write_history_entry(const Entry& e) {
    std::string out;
    out.reserve(512);
    append_history_entry_text(out, e);
    return out;
}

std::string history_list_json(const std::vector<Entry>& entries) {
    std::string out;
    // Only an estimate to save reallocations; longer entries still fit because the string grows.
    out.reserve(16 + entries.size() * 480);
    out += '[';
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) out += ',';
        append_history_entry_text(out, entries[i]);
    }
    out += ']';
    return out;
}

// Builds the same members in the same order as append_history_entry_text, but as a JSON value.
// Strings go through to_valid_utf8 because the library by default throws when it dumps invalid
// UTF-8.
nlohmann::ordered_json entry_json(const Entry& e) {
    nlohmann::ordered_json o;
    o["at"] = e.at;
    o["car_id"] = ac::core::to_valid_utf8(e.car_id);
    o["car_name"] = ac::core::to_valid_utf8(e.car_name);
    o["track_id"] = ac::core::to_valid_utf8(e.track_id);
    o["layout_id"] = e.layout_id ? nlohmann::ordered_json(ac::core::to_valid_utf8(*e.layout_id)) : nlohmann::ordered_json(nullptr);
    o["track_name"] = ac::core::to_valid_utf8(e.track_name);
    o["mode"] = ac::core::to_valid_utf8(e.mode);
    o["duration_secs"] = e.duration_secs;
    if (e.drift) {
        nlohmann::ordered_json d;
        d["points"] = e.drift->points;
        d["combos"] = e.drift->combos;
        d["levels"] = e.drift->levels;
        o["drift"] = std::move(d);
    } else {
        o["drift"] = nullptr;
    }
    o["fps"] = e.fps ? fps_stats_json(*e.fps) : nlohmann::ordered_json(nullptr);
    o["summary"] = e.summary ? summary_json(*e.summary) : nlohmann::ordered_json(nullptr);
    o["has_telemetry"] = e.has_telemetry;
    return o;
}

// ---------------------------------------------------------------------------------------------
// Reading

namespace {

using Json = nlohmann::json;

// Tells EntrySax how to treat an open container. Skip stands for arrays and for objects under
// unknown names, whose contents are parsed but not stored.
enum class Obj { Entry, Drift, Fps, Summary, Skip };

// Member numbers within each object kind.
constexpr std::array<std::string_view, 12> kEntryNames = {"at",         "car_id", "car_name",      "track_id",
                                                          "layout_id",  "track_name", "mode",   "duration_secs",
                                                          "drift",      "fps",    "summary",       "has_telemetry"};
// Positions in these lists serve as bare numbers in EntrySax and as bits in Frame::have. Adding or
// moving a name means changing the switches there, and for nested objects the completeness masks
// too.
constexpr std::array<std::string_view, 3> kDriftNames = {"points", "combos", "levels"};
constexpr std::array<std::string_view, 5> kFpsNames = {"avg", "min", "low_1pct", "windows", "seconds"};
// The first eight are floats and must stay in the order of the fields array in EntrySax::value;
// drifts and angle_ok are handled by number before it.
constexpr std::array<std::string_view, 10> kSummaryNames = {"seconds",         "distance_km",   "top_speed",
                                                            "max_angle",       "avg_drift_angle", "drift_seconds",
                                                            "drift_share",     "longest_drift", "drifts",
                                                            "angle_ok"};

template <std::size_t N>
int find_name(const std::array<std::string_view, N>& names, std::string_view k) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == k) return static_cast<int>(i);
    return -1;
}

// One value as it came from the reader.
struct Scalar {
    // Selects which of the fields below holds the value; the others keep their defaults.
    enum Kind { Null, Bool, Int, Uint, Float, String } kind = Null;
    bool b = false;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double d = 0;
    // Set for String and Float only. It borrows the parser's string, so it must not be kept after
    // the callback returns.
    const std::string* text = nullptr;
};

// The parser reports 5 as Uint and -5 as Int, so both kinds must be accepted. 9223372036854775808
// is one too large and is refused, as is 5.0, which arrives as Float.
std::optional<std::int64_t> as_i64(const Scalar& v) {
    if (v.kind == Scalar::Int) return v.i;
    if (v.kind == Scalar::Uint && v.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(v.u);
    return std::nullopt;
}
std::optional<std::uint64_t> as_u64(const Scalar& v) {
    if (v.kind == Scalar::Uint) return v.u;
    if (v.kind == Scalar::Int && v.i >= 0) return static_cast<std::uint64_t>(v.i);
    return std::nullopt;
}
// Refuses instead of truncating: 4294967296 would otherwise become 0.
std::optional<std::uint32_t> as_u32(const Scalar& v) {
    auto u = as_u64(v);
    if (!u || *u > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(*u);
}
// Whole numbers are accepted too, so an average given as 60 reads the same as 60.0.
std::optional<double> as_f64(const Scalar& v) {
    switch (v.kind) {
    case Scalar::Int: return static_cast<double>(v.i);
    case Scalar::Uint: return static_cast<double>(v.u);
    case Scalar::Float: return detail::f64_from_token(v.d);
    default: return std::nullopt;
    }
}
std::optional<float> as_f32(const Scalar& v) {
    switch (v.kind) {
    case Scalar::Int: return static_cast<float>(v.i);
    case Scalar::Uint: return static_cast<float>(v.u);
    // The token text goes along because the parsed double cannot settle a value exactly halfway
    // between two floats.
    case Scalar::Float: return detail::f32_from_token(v.d, *v.text);
    default: return std::nullopt;
    }
}

// Fills an Entry from parser events. A stack of frames mirrors the open containers, key() notes
// the current member in the top frame, and value() stores the next scalar there. Any callback that
// returns false stops the parse and so rejects the line. Members missing from the outer object
// leave the Entry as it was, while drift, fps and summary must be complete.
class EntrySax : public nlohmann::json_sax<Json> {
public:
    explicit EntrySax(Entry& e) : e_(e) {}

    bool null() override { return value(Scalar{}); }
    bool boolean(bool v) override {
        Scalar s;
        s.kind = Scalar::Bool;
        s.b = v;
        return value(s);
    }
    bool number_integer(number_integer_t v) override {
        Scalar s;
        s.kind = Scalar::Int;
        s.i = v;
        return value(s);
    }
    bool number_unsigned(number_unsigned_t v) override {
        Scalar s;
        s.kind = Scalar::Uint;
        s.u = v;
        return value(s);
    }
    // The library also reports whole numbers beyond 64 bits here, so integer members refuse them
    // instead of wrapping.
    bool number_float(number_float_t v, const string_t& text) override {
        Scalar s;
        s.kind = Scalar::Float;
        s.d = v;
        s.text = &text;
        return value(s);
    }
    bool string(string_t& v) override {
        Scalar s;
        s.kind = Scalar::String;
        s.text = &v;
        return value(s);
    }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override {
        // The first object is the entry itself; every later one is judged by the member it stands
        // under.
        if (frames_.empty()) {
            frames_.push_back(make_frame(Obj::Entry));
            return true;
        }
        Frame& f = frames_.back();
        Obj kind = Obj::Skip;
        if (f.kind == Obj::Entry && f.member >= 0) {
            // These are positions in kEntryNames: 8 is drift, 9 is fps and 10 is summary. An
            // object under another known name, such as car_id, rejects the line.
            if (f.member == 8) kind = Obj::Drift;
            else if (f.member == 9) kind = Obj::Fps;
            else if (f.member == 10) kind = Obj::Summary;
            else return false; // a member of another kind
        } else if (f.kind != Obj::Skip && f.member >= 0) {
            // Members of drift, fps and summary are plain values, so an object under points, for
            // example, is an error.
            return false;
        }
        frames_.push_back(make_frame(kind));
        return true;
    }
    bool key(string_t& k) override {
        Frame& f = frames_.back();
        switch (f.kind) {
        case Obj::Entry: f.member = find_name(kEntryNames, k); break;
        case Obj::Drift: f.member = find_name(kDriftNames, k); break;
        case Obj::Fps: f.member = find_name(kFpsNames, k); break;
        case Obj::Summary: f.member = find_name(kSummaryNames, k); break;
        // Inside skipped content every name counts as unknown, so a name such as "at" there cannot
        // touch the entry, though repeats are still refused.
        case Obj::Skip: f.member = -1; break;
        }
        // A member given twice makes the line unreadable, whether we know its name or not.
        if (f.member >= 0) {
            // One bit per member: windows is number 3 in fps, so it sets bit 8, and a second
            // windows finds that bit already set.
            if (f.have & (1u << f.member)) return false;
            f.have |= 1u << f.member;
            return true;
        }
        for (const auto& s : f.other_keys)
            if (s == k) return false;
        f.other_keys.push_back(k);
        return true;
    }
    bool end_object() override {
        // Moved out before the pop, since a reference to the top frame would dangle after it.
        Frame f = std::move(frames_.back());
        frames_.pop_back();
        switch (f.kind) {
        case Obj::Entry:
            // Missing members are not checked here, unlike in the nested objects below.
            done_ = true;
            return true;
        case Obj::Drift:
            // All three bits must be set. The value is copied into the entry only now, so a
            // half-filled score never gets there.
            if (f.have != 0b111u) return false;
            e_.drift = drift_;
            break;
        case Obj::Fps:
            if (f.have != 0b11111u) return false;
            e_.fps = fps_;
            break;
        case Obj::Summary:
            if (f.have != 0b1111111111u) return false;
            e_.summary = summary_;
            break;
        case Obj::Skip: return true;
        }
        return true;
    }
    // No known member takes an array. Under an unknown name it gets a Skip frame, so its elements
    // are passed over and end_array has a frame to pop.
    bool start_array(std::size_t) override {
        if (frames_.empty()) return false;
        const Frame& f = frames_.back();
        if (f.kind != Obj::Skip && f.member >= 0) return false;
        frames_.push_back(make_frame(Obj::Skip));
        frames_.back().array = true;
        return true;
    }
    bool end_array() override {
        frames_.pop_back();
        return true;
    }
    // Returning false makes sax_parse report failure by its result, so a damaged line needs no
    // exception handling.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    // True once the outer object has been closed.
    bool done() const { return done_; }

private:
    struct Frame {
        Obj kind = Obj::Skip;
        // Stays at -1 until a known name is read, and goes back to it after an unknown one.
        int member = -1;
        std::uint32_t have = 0;
        bool array = false;
        std::vector<std::string> other_keys; // names this reader does not know, seen so far
    };
    static Frame make_frame(Obj kind) {
        Frame f;
        f.kind = kind;
        return f;
    }

    // Stores a scalar in the member last named in the top frame. A value of the wrong type or out
    // of range gives false and rejects the line; a value under an unknown name is accepted and
    // dropped.
    bool value(const Scalar& v) {
        if (frames_.empty()) return false; // the line must be an object
        const Frame& f = frames_.back();
        if (f.kind == Obj::Skip || f.member < 0) return true;
        switch (f.kind) {
        case Obj::Entry: return entry_member(f.member, v);
        case Obj::Drift: {
            auto i = as_i64(v);
            if (!i) return false;
            (f.member == 0 ? drift_.points : f.member == 1 ? drift_.combos : drift_.levels) = *i;
            return true;
        }
        case Obj::Fps: {
            // Member 3, windows, is the one integer here; the rest are doubles.
            if (f.member == 3) {
                auto w = as_u32(v);
                if (!w) return false;
                fps_.windows = *w;
                return true;
            }
            auto d = as_f64(v);
            if (!d) return false;
            (f.member == 0 ? fps_.avg : f.member == 1 ? fps_.min : f.member == 2 ? fps_.low_1pct : fps_.seconds) = *d;
            return true;
        }
        case Obj::Summary: {
            if (f.member == 8) {
                auto n = as_u32(v);
                if (!n) return false;
                summary_.drifts = *n;
                return true;
            }
            if (f.member == 9) {
                if (v.kind != Scalar::Bool) return false;
                summary_.angle_ok = v.b;
                return true;
            }
            auto x = as_f32(v);
            if (!x) return false;
            // Indexed by member number, so the order must follow kSummaryNames. Numbers 8 and 9
            // have returned above, which keeps the index within the eight fields.
            float* fields[] = {&summary_.seconds,       &summary_.distance_km,   &summary_.top_speed,
                               &summary_.max_angle,     &summary_.avg_drift_angle, &summary_.drift_seconds,
                               &summary_.drift_share,   &summary_.longest_drift};
            *fields[f.member] = *x;
            return true;
        }
        case Obj::Skip: return true;
        }
        return true;
    }

    bool entry_member(int member, const Scalar& v) {
        auto text = [&](std::string& out) {
            if (v.kind != Scalar::String) return false;
            out = *v.text;
            return true;
        };
        switch (member) {
        case 0: {
            auto i = as_i64(v);
            if (!i) return false;
            e_.at = *i;
            return true;
        }
        case 1: return text(e_.car_id);
        case 2: return text(e_.car_name);
        case 3: return text(e_.track_id);
        case 4:
            // Of the text members only layout_id may be null; a null car_id, for instance, rejects
            // the line.
            if (v.kind == Scalar::Null) {
                e_.layout_id.reset();
                return true;
            }
            if (v.kind != Scalar::String) return false;
            e_.layout_id = *v.text;
            return true;
        case 5: return text(e_.track_name);
        case 6: return text(e_.mode);
        case 7: {
            auto u = as_u64(v);
            if (!u) return false;
            e_.duration_secs = *u;
            return true;
        }
        case 8:
        case 9:
        case 10:
            // Real objects for these members arrive through start_object, so a number or string
            // here is a type error.
            if (v.kind != Scalar::Null) return false; // an object, or null
            if (member == 8) e_.drift.reset();
            else if (member == 9) e_.fps.reset();
            else e_.summary.reset();
            return true;
        case 11:
            if (v.kind != Scalar::Bool) return false;
            e_.has_telemetry = v.b;
            return true;
        default: return true;
        }
    }

    // Borrowed from the caller, so the Entry has to outlive this reader.
    Entry& e_;
    std::vector<Frame> frames_;
    // Working copies, filled member by member and copied into the entry when their object closes.
    // They need no reset, because a repeated drift, fps or summary is refused by key().
    DriftScore drift_;
    FpsStats fps_;
    Summary summary_;
    bool done_ = false;
};

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool blank(std::string_view line) {
    return line.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

} // namespace

namespace {

// A line exactly as write_history_entry writes it is read by a direct scan; anything else goes to
// the general reader.
class CanonicalLine : detail::Scanner {
public:
    using Scanner::Scanner;

    // Checks names and values strictly in written order and gives up at the first difference, such
    // as a space or a swapped member. The result is a local entry, so a failed attempt leaves
    // nothing behind for the general reader to inherit.
    std::optional<Entry> run() {
        Entry e;
        if (!lit("{\"at\":") || !whole(e.at) || !lit(",\"car_id\":") || !text(e.car_id) ||
            !lit(",\"car_name\":") || !text(e.car_name) || !lit(",\"track_id\":") || !text(e.track_id) ||
            !lit(",\"layout_id\":"))
            return std::nullopt;
        // Trying null first and text afterwards works only if a failed lit leaves the position
        // unchanged; the other optional members depend on the same thing.
        if (!lit("null")) {
            std::string layout;
            if (!text(layout)) return std::nullopt;
            e.layout_id = std::move(layout);
        }
        if (!lit(",\"track_name\":") || !text(e.track_name) || !lit(",\"mode\":") || !text(e.mode) ||
            !lit(",\"duration_secs\":") || !whole(e.duration_secs) || !lit(",\"drift\":"))
            return std::nullopt;
        if (!lit("null")) {
            DriftScore d;
            if (!lit("{\"points\":") || !whole(d.points) || !lit(",\"combos\":") || !whole(d.combos) ||
                !lit(",\"levels\":") || !whole(d.levels) || !lit("}"))
                return std::nullopt;
            e.drift = d;
        }
        if (!lit(",\"fps\":")) return std::nullopt;
        if (!lit("null")) {
            FpsStats f;
            if (!lit("{\"avg\":") || !number(f.avg) || !lit(",\"min\":") || !number(f.min) ||
                !lit(",\"low_1pct\":") || !number(f.low_1pct) || !lit(",\"windows\":") || !whole(f.windows) ||
                !lit(",\"seconds\":") || !number(f.seconds) || !lit("}"))
                return std::nullopt;
            e.fps = f;
        }
        if (!lit(",\"summary\":")) return std::nullopt;
        if (!lit("null")) {
            Summary m;
            if (!lit("{\"seconds\":") || !number(m.seconds) || !lit(",\"distance_km\":") || !number(m.distance_km) ||
                !lit(",\"top_speed\":") || !number(m.top_speed) || !lit(",\"max_angle\":") || !number(m.max_angle) ||
                !lit(",\"avg_drift_angle\":") || !number(m.avg_drift_angle) ||
                !lit(",\"drift_seconds\":") || !number(m.drift_seconds) ||
                !lit(",\"drift_share\":") || !number(m.drift_share) ||
                !lit(",\"longest_drift\":") || !number(m.longest_drift) || !lit(",\"drifts\":") || !whole(m.drifts) ||
                !lit(",\"angle_ok\":") || !boolean(m.angle_ok) || !lit("}"))
                return std::nullopt;
            e.summary = m;
        }
        // Text left after the closing brace also fails the scan, so trailing spaces send the line
        // to the general reader.
        if (!lit(",\"has_telemetry\":") || !boolean(e.has_telemetry) || !lit("}") || !end()) return std::nullopt;
        return e;
    }
};

} // namespace

// Accepts members in any order, spacing between tokens and unknown names. It repeats the UTF-8
// check made by parse_history_line because it can also be called by itself.
std::optional<Entry> parse_history_line_general(std::string_view line) {
    // Only JSON whitespace may stand around the object (the JSON reader itself would pass over a
    // byte-order mark).
    if (blank(line) || line.starts_with(kBom) || !ac::core::is_valid_utf8(line)) return std::nullopt;
    Entry e;
    EntrySax sax(e);
    // The last two arguments demand that nothing follows the object and that comments count as
    // errors.
    const bool ok = Json::sax_parse(line.begin(), line.end(), &sax, nlohmann::json::input_format_t::json, true, false);
    if (!ok || !sax.done()) return std::nullopt;
    return e;
}

std::optional<Entry> parse_history_line(std::string_view line) {
    // Comes before both readers, so a line with broken UTF-8 is refused whatever its layout.
    if (!ac::core::is_valid_utf8(line)) return std::nullopt;
    if (auto fast = CanonicalLine(line).run()) return fast;
    return parse_history_line_general(line);
}

// Splits the text into lines, drops the unreadable ones without a report, and returns the rest
// sorted by time.
std::vector<Entry> parse_history_text(std::string_view text) {
    // A file saved by a Windows editor begins with a byte-order mark; it belongs to the file, not
    // to the first line.
    if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
    std::vector<Entry> out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        // A last line without a newline is still read, and pos then lands on the end of the text
        // to stop the loop.
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        // Removes the carriage return of a CRLF file, which would otherwise make every line fail
        // the direct scan.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (auto e = parse_history_line(line)) out.push_back(std::move(*e));
    }
    // Newest first, equal keys in file order. Lines are appended as drives end, so a file mostly
    // stands oldest first: then the order is the reverse one. Otherwise the positions are sorted
    // and each entry moved once.
    const bool oldest_first = std::adjacent_find(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
                                  return a.at >= b.at;
                              }) == out.end();
    if (oldest_first) {
        std::reverse(out.begin(), out.end());
        return out;
    }
    std::vector<std::size_t> order(out.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Stable, so equal times keep file order: times 7, 5, 7 give the positions 0, 2, 1.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return out[a].at > out[b].at; });
    std::vector<Entry> sorted;
    sorted.reserve(out.size());
    // Each position occurs once, so no entry is read after it has been moved from.
    for (std::size_t i : order) sorted.push_back(std::move(out[i]));
    return sorted;
}

// A missing file means an empty history, while any other read failure is returned as an error.
std::expected<std::vector<Entry>, std::string> read_history_checked(const fs::path& app_data) {
    const fs::path file = app_data / kHistoryFile;
    auto bytes = vyre::platform::read_file(file);
    if (!bytes) {
        // The overload taking an error code is used so that a failing status query does not throw.
        std::error_code ec;
        if (fs::status(file, ec).type() == fs::file_type::not_found) return std::vector<Entry>{};
        return std::unexpected(bytes.error());
    }
    return parse_history_text(*bytes);
}

// A failed read looks like an empty history here. Code that writes the list back should use
// read_history_checked, or it could replace existing entries with nothing.
std::vector<Entry> read_history(const fs::path& app_data) {
    auto r = read_history_checked(app_data);
    return r ? std::move(*r) : std::vector<Entry>{};
}

std::expected<void, std::string> append_history_entry(const fs::path& app_data, const Entry& e) {
    return vyre::platform::append_line(app_data / kHistoryFile, write_history_entry(e));
}

// Walks the list backwards so that the newest entry comes last, where append_history_entry would
// add the next one. With strictly rising times, reading the text back needs only a reversal.
std::string history_text_oldest_first(const std::vector<Entry>& newest_first) {
    std::string out;
    for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it) {
        out += write_history_entry(*it);
        out += '\n';
    }
    return out;
}

} // namespace ac::telemetry
