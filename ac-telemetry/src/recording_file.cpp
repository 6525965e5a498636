/*
 * Turns a recording into JSON text and back, and keeps it as one file per session under the app
 * data folder. Writing builds the text by hand in a fixed member order and passes it to an atomic
 * file write. Reading first tries a scanner that accepts just that layout; on any mismatch the
 * same text goes from its start through a SAX reader, which takes members in any order, skips
 * unknown ones and refuses repeated, missing or wrongly typed ones. Writer and scanner must change
 * together, or written files stop matching the scan and take the general route.
 */
#include "ac/telemetry/recording_file.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include <ac/core/json.hpp>
#include <vyre/platform/fs.hpp>

#include "canonical_scan.hpp"
#include "decimal.hpp"
#include "json_numbers.hpp"

namespace ac::telemetry {
namespace fs = std::filesystem;

namespace {

// Between 1e-4 and 1e6 the shortest text is the fixed form (decimal.hpp); elsewhere (zero, tiny,
// huge, not finite) the shared writer decides the layout.
template <typename F>
void append_shortest(std::string& out, F v) {
    if (detail::append_fixed_shortest(out, v)) return;
    // The width of F picks the writer, because a float widened to double needs far more digits:
    // 0.1f would come out as 0.10000000149011612.
    if constexpr (sizeof(F) == sizeof(float)) out += ac::core::format_f32(v);
    else out += ac::core::format_f64(v);
}

} // namespace

void append_f32(std::string& out, float v) { append_shortest(out, v); }
void append_f64(std::string& out, double v) { append_shortest(out, v); }

std::string recording_to_text(const Recording& r) {
    std::string out;
    const std::size_t n = r.speed.size();
    // A guess at the final size to limit regrowth: 1000 samples reserve 56160 bytes. If it is too
    // small the string simply grows.
    out.reserve(160 + n * 8 * 7);
    // Writes "key":[a,b], with the comma after the bracket, so it fits only where another member
    // follows. An empty list gives "key":[], and still counts as present when read back.
    auto floats = [&](std::string_view key, const std::vector<float>& list) {
        out += '"';
        out += key;
        out += "\":[";
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i > 0) out += ',';
            append_f32(out, list[i]);
        }
        out += "],";
    };
    out += "{\"hz\":";
    append_f32(out, r.hz);
    out += ',';
    floats("speed", r.speed);
    floats("angle", r.angle);
    floats("steer", r.steer);
    floats("gas", r.gas);
    floats("brake", r.brake);
    out += "\"gear\":[";
    for (std::size_t i = 0; i < r.gear.size(); ++i) {
        if (i > 0) out += ',';
        // The longest 32-bit value, -2147483648, takes 11 characters, so the conversion cannot run
        // out of room. It writes no terminator, hence the append up to res.ptr.
        char buf[16];
        auto res = std::to_chars(buf, buf + sizeof buf, r.gear[i]);
        out.append(buf, res.ptr);
    }
    out += "],";
    floats("x", r.x);
    floats("z", r.z);
    out += "\"angle_ok\":";
    out += r.angle_ok ? "true" : "false";
    out += ",\"position_ok\":";
    out += r.position_ok ? "true" : "false";
    out += '}';
    return out;
}

namespace {

// The values index kNames and have_, so their order must match kNames. kCount is the number of
// known members; kOther lies beyond both arrays and must not be used as an index.
enum Member { kHz, kSpeed, kAngle, kSteer, kGas, kBrake, kGear, kX, kZ, kAngleOk, kPositionOk, kCount, kOther };
constexpr std::array<std::string_view, kCount> kNames = {"hz",   "speed", "angle", "steer",    "gas",        "brake",
                                                         "gear", "x",     "z",     "angle_ok", "position_ok"};

using Json = nlohmann::json;

// Reads the file's object straight into a Recording, without a DOM.
class RecordingSax : public nlohmann::json_sax<Json> {
public:
    explicit RecordingSax(Recording& r) : r_(r) {}

    // A false from a callback ends the parse and makes sax_parse return false. Null and strings
    // share Kind::Other, which passes only in or as the value of an unknown member.
    bool null() override { return scalar(Kind::Other); }
    bool boolean(bool v) override {
        bool_ = v;
        return scalar(Kind::Bool);
    }
    bool number_integer(number_integer_t v) override {
        int_ = v;
        // Both forms are kept because the text 60 may belong to hz or to gear; scalar() picks the
        // one the member needs.
        num_ = static_cast<float>(v);
        return scalar(Kind::Int);
    }
    bool number_unsigned(number_unsigned_t v) override {
        // Clamped, not wrapped: 18446744073709551615 cast directly would become -1 and pass as a
        // gear. The clamped maximum fails the 32-bit range check in scalar().
        int_ = v > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(v);
        num_ = static_cast<float>(v);
        return scalar(Kind::Int);
    }
    bool number_float(number_float_t v, const string_t& s) override {
        auto f = detail::f32_from_token(v, s);
        // A token that gives no float ends the parse, even inside a member that would be skipped.
        if (!f) return false;
        num_ = *f;
        return scalar(Kind::Float);
    }
    bool string(string_t&) override { return scalar(Kind::Other); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        // The outermost object. depth_ counts open objects and arrays together, while keys_ grows
        // for objects alone.
        if (depth_ == 0) {
            keys_.emplace_back();
            ++depth_;
            return true;
        }
        if (!container_allowed()) return false;
        keys_.emplace_back();
        ++depth_;
        return true;
    }
    bool key(string_t& k) override {
        // Checked at each level, so {"extra":{"a":1,"a":2}} is refused although extra itself is
        // skipped.
        auto& seen = keys_.back();
        for (const auto& s : seen)
            if (s == k) return false; // a member given twice
        seen.push_back(k);
        // Deeper keys leave member_ alone: in {"extra":{"speed":1}} it stays kOther, so the 1 is
        // not taken for a speed.
        if (depth_ == 1) {
            member_ = kOther;
            for (int i = 0; i < kCount; ++i)
                if (kNames[static_cast<std::size_t>(i)] == k) member_ = static_cast<Member>(i);
        }
        return true;
    }
    bool end_object() override {
        keys_.pop_back();
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        if (depth_ == 0) return false;
        if (depth_ == 1 && member_ != kOther) {
            if (member_ == kHz || member_ == kAngleOk || member_ == kPositionOk) return false;
            // Marks the values at depth 2 as entries of member_. An unknown member's array leaves
            // this false, and its values are dropped.
            list_ = true;
            ++depth_;
            return true;
        }
        if (!container_allowed()) return false;
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        // Marked on closing, so an empty list counts as given. Arrays inside skipped members fail
        // this test and mark nothing.
        if (depth_ == 1 && list_) {
            list_ = false;
            have_[member_] = true;
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

    bool complete() const {
        for (bool h : have_)
            if (!h) return false;
        return true;
    }

private:
    enum class Kind { Bool, Int, Float, Other };

    // A container inside a known member's value is of the wrong kind; elsewhere it is skipped.
    bool container_allowed() const {
        // At depth 1 the container is a top-level member's value; at depth 2 with list_ set it is
        // a list entry, as in "speed":[[1]]. Greater depths occur only inside skipped members.
        if (depth_ == 1) return member_ == kOther;
        if (depth_ == 2 && list_) return false;
        return true;
    }

    std::vector<float>* float_list() {
        switch (member_) {
        case kSpeed: return &r_.speed;
        case kAngle: return &r_.angle;
        case kSteer: return &r_.steer;
        case kGas: return &r_.gas;
        case kBrake: return &r_.brake;
        case kX: return &r_.x;
        case kZ: return &r_.z;
        // scalar() uses the result unchecked. That holds because list_ is set for list members
        // alone and gear is handled earlier, so a new float list needs its case here.
        default: return nullptr;
        }
    }

    // The callbacks store the value in bool_, int_ or num_ first, then call this to place it by
    // depth and member_.
    bool scalar(Kind kind) {
        if (depth_ == 0) return false; // the text must be an object
        if (depth_ == 1) {
            switch (member_) {
            case kOther: return true;
            case kHz:
                if (kind != Kind::Int && kind != Kind::Float) return false;
                r_.hz = num_;
                break;
            case kAngleOk:
            case kPositionOk:
                if (kind != Kind::Bool) return false;
                (member_ == kAngleOk ? r_.angle_ok : r_.position_ok) = bool_;
                break;
            default: return false; // a list member that is not a list
            }
            have_[member_] = true;
            return true;
        }
        if (depth_ == 2 && list_) {
            if (member_ == kGear) {
                // Gears must be written as whole numbers: 3.0 arrives as Kind::Float and is
                // refused.
                if (kind != Kind::Int || int_ < std::numeric_limits<std::int32_t>::min() ||
                    int_ > std::numeric_limits<std::int32_t>::max())
                    return false;
                r_.gear.push_back(static_cast<std::int32_t>(int_));
                return true;
            }
            if (kind != Kind::Int && kind != Kind::Float) return false;
            float_list()->push_back(num_);
            return true;
        }
        return true; // inside a member we skip
    }

    Recording& r_;
    int depth_ = 0;
    Member member_ = kOther;
    bool list_ = false;
    std::array<bool, kCount> have_{};
    // The keys seen so far in each open object, innermost last.
    std::vector<std::vector<std::string>> keys_;
    bool bool_ = false;
    std::int64_t int_ = 0;
    float num_ = 0;
};

} // namespace

namespace {

// The file exactly as recording_to_text writes it is read by a direct scan; anything else goes
// to the general reader.
class CanonicalScan : detail::Scanner {
public:
    using Scanner::Scanner;

    // Stops at the first mismatch and drops the partly filled recording, so the general reader
    // starts afresh.
    std::optional<Recording> run() {
        Recording r;
        if (!lit("{\"hz\":") || !number(r.hz)) return std::nullopt;
        if (!list(",\"speed\":[", r.speed) || !list(",\"angle\":[", r.angle) || !list(",\"steer\":[", r.steer) ||
            !list(",\"gas\":[", r.gas) || !list(",\"brake\":[", r.brake) || !gears(r.gear) ||
            !list(",\"x\":[", r.x) || !list(",\"z\":[", r.z))
            return std::nullopt;
        if (!lit(",\"angle_ok\":") || !boolean(r.angle_ok) || !lit(",\"position_ok\":") || !boolean(r.position_ok) ||
            !lit("}") || !end())
            return std::nullopt;
        return r;
    }

private:
    bool list(std::string_view head, std::vector<float>& out) {
        if (!lit(head)) return false;
        // Tested before the loop because the loop demands a number after each comma, which also
        // turns away [1,]. A failed lit() must consume nothing for these alternatives to work.
        if (lit("]")) return true;
        for (;;) {
            float f = 0;
            if (!number(f)) return false;
            out.push_back(f);
            if (lit("]")) return true;
            if (!lit(",")) return false;
        }
    }
    bool gears(std::vector<std::int32_t>& out) {
        if (!lit(",\"gear\":[")) return false;
        if (lit("]")) return true;
        for (;;) {
            std::int32_t v = 0;
            if (!whole(v)) return false;
            out.push_back(v);
            if (lit("]")) return true;
            if (!lit(",")) return false;
        }
    }
};

} // namespace

std::optional<Recording> parse_recording_general(std::string_view text) {
    Recording r;
    r.hz = 0;
    RecordingSax sax(r);
    // The last two arguments demand that the whole text is used up and that comments are errors,
    // so anything but whitespace after the object fails.
    const bool ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json, true, false);
    if (!ok || !sax.complete()) return std::nullopt;
    return r;
}

std::optional<Recording> parse_recording(std::string_view text) {
    // No result here does not mean a bad file: one re-indented by an editor misses this scan and
    // is still read below.
    if (auto fast = CanonicalScan(text).run()) return fast;
    return parse_recording_general(text);
}

// The session's number is the file name, as in sessions/1700000000.json, so writing the same
// number again replaces that recording.
fs::path session_recording_path(const fs::path& app_data, std::int64_t at) {
    return app_data / "sessions" / (std::to_string(at) + ".json");
}

std::expected<void, std::string> write_recording(const fs::path& app_data, std::int64_t at, const Recording& rec) {
    std::error_code ec;
    // With an error code this reports failure without throwing, and a folder that already exists
    // is no error.
    fs::create_directories(app_data / "sessions", ec);
    if (ec) return std::unexpected(vyre::platform::os_error_text(ec));
    return vyre::platform::write_file_atomic(session_recording_path(app_data, at), recording_to_text(rec));
}

// An unreadable file and a malformed one both give nullopt; callers cannot tell them apart.
std::optional<Recording> read_recording(const fs::path& app_data, std::int64_t at) {
    auto bytes = vyre::platform::read_file(session_recording_path(app_data, at));
    if (!bytes) return std::nullopt;
    return parse_recording(*bytes);
}

} // namespace ac::telemetry
