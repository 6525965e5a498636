/*
 * Turns the log of the last session and the last tuning run into JSON text and back, and keeps it
 * in a file in the application data folder. Writing builds an ordered DOM piece by piece; reading
 * parses strictly and decodes with small typed getters, where one bad member refuses the whole
 * log. read_fps_log then falls back to an empty log, while update_fps_log sets the damaged file
 * aside before it writes a new one. The names from preset_name are part of the file format.
 */
#include "ac/telemetry/fps_log.hpp"

#include <limits>

#include <ac/core/json.hpp>
#include <vyre/platform/fs.hpp>

namespace ac::telemetry {
namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

std::string_view preset_name(GraphicsPreset p) {
    switch (p) {
    case GraphicsPreset::Competitive: return "competitive";
    case GraphicsPreset::Balanced: return "balanced";
    case GraphicsPreset::Quality: return "quality";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn when a new one is not handled.
    return "quality";
}

// Must stay the inverse of preset_name, or logs written earlier are refused. The match is exact,
// including case.
std::optional<GraphicsPreset> preset_from_name(std::string_view name) {
    if (name == "competitive") return GraphicsPreset::Competitive;
    if (name == "balanced") return GraphicsPreset::Balanced;
    if (name == "quality") return GraphicsPreset::Quality;
    return std::nullopt;
}

namespace {

// Invalid bytes are repaired before writing because parse_fps_log refuses a text that is not valid
// UTF-8. An empty optional becomes null, which the decoder reads back as empty.
ojson opt_text(const std::optional<std::string>& s) { return s ? ojson(ac::core::to_valid_utf8(*s)) : ojson(nullptr); }

ojson session_json(const SessionFps& s) {
    ojson o;
    o["fps"] = fps_stats_json(s.fps);
    o["car_id"] = ac::core::to_valid_utf8(s.car_id);
    o["track_id"] = ac::core::to_valid_utf8(s.track_id);
    o["layout_id"] = opt_text(s.layout_id);
    o["at"] = s.at;
    return o;
}

} // namespace

// Runs keep their order, and chosen is null when no preset was picked. Members appear in the file
// in the order they are assigned here.
ojson tune_report_json(const TuneReport& r) {
    ojson o;
    o["target"] = r.target;
    ojson runs = ojson::array();
    for (const auto& run : r.runs) {
        ojson j;
        j["profile"] = std::string(preset_name(run.profile));
        j["fps"] = fps_stats_json(run.fps);
        j["passed"] = run.passed;
        runs.push_back(std::move(j));
    }
    o["runs"] = std::move(runs);
    o["chosen"] = r.chosen ? ojson(std::string(preset_name(*r.chosen))) : ojson(nullptr);
    o["reached"] = r.reached;
    o["cancelled"] = r.cancelled;
    return o;
}

ojson fps_log_json(const FpsLog& log) {
    ojson o;
    o["last_session"] = log.last_session ? session_json(*log.last_session) : ojson(nullptr);
    if (log.last_tune) {
        ojson t;
        t["report"] = tune_report_json(log.last_tune->report);
        t["at"] = log.last_tune->at;
        o["last_tune"] = std::move(t);
    } else {
        o["last_tune"] = nullptr;
    }
    return o;
}

std::string write_fps_log(const FpsLog& log) { return ac::core::dump_json(fps_log_json(log), ac::core::JsonStyle::Pretty); }

namespace {

// Decoding of the DOM that the strict reader gave (a repeated member was refused there).
const ojson* member(const ojson& o, const char* name) {
    // Returns a pointer into the DOM, valid only while the document lives; null means the member
    // is missing, which the getters below accept and report as false.
    auto it = o.find(name);
    return it == o.end() ? nullptr : &*it;
}
bool get_i64(const ojson* v, std::int64_t& out) {
    if (!v) return false;
    // This test must come first, since is_number_integer is also true for unsigned values. A
    // number above the signed maximum, such as 9223372036854775808, is refused instead of wrapping
    // to a negative one; 5.0 is a float and fails both tests.
    if (v->is_number_unsigned()) {
        auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
        out = static_cast<std::int64_t>(u);
        return true;
    }
    if (v->is_number_integer()) {
        out = v->get<std::int64_t>();
        return true;
    }
    return false;
}
bool get_u32(const ojson* v, std::uint32_t& out) {
    std::int64_t i = 0;
    // Both ends are checked before the cast: -1 and 4294967296 are refused, 4294967295 still fits.
    if (!get_i64(v, i) || i < 0 || i > 0xFFFFFFFFll) return false;
    out = static_cast<std::uint32_t>(i);
    return true;
}
bool get_text(const ojson* v, std::string& out) {
    if (!v || !v->is_string()) return false;
    out = v->get<std::string>();
    return true;
}
bool get_bool(const ojson* v, bool& out) {
    if (!v || !v->is_boolean()) return false;
    out = v->get<bool>();
    return true;
}
bool get_stats(const ojson* v, FpsStats& out) {
    if (!v || !v->is_object()) return false;
    auto s = fps_stats_from_json(*v);
    if (!s) return false;
    out = *s;
    return true;
}
// Optional members may be missing or null, with the same meaning; a present value of the wrong
// kind is still an error for the callers.
bool absent(const ojson* v) { return !v || v->is_null(); }

std::optional<SessionFps> decode_session(const ojson& v) {
    if (!v.is_object()) return std::nullopt;
    SessionFps s;
    if (!get_stats(member(v, "fps"), s.fps) || !get_text(member(v, "car_id"), s.car_id) ||
        !get_text(member(v, "track_id"), s.track_id) || !get_i64(member(v, "at"), s.at))
        return std::nullopt;
    const ojson* layout = member(v, "layout_id");
    if (!absent(layout)) {
        std::string l;
        if (!get_text(layout, l)) return std::nullopt;
        s.layout_id = std::move(l);
    }
    return s;
}

// Succeeds only as a whole: a single run with an unknown profile or a missing member refuses the
// report, and through parse_fps_log the entire log. Unknown extra members are ignored.
std::optional<TuneReport> decode_report(const ojson& v) {
    if (!v.is_object()) return std::nullopt;
    TuneReport r;
    const ojson* runs = member(v, "runs");
    if (!get_u32(member(v, "target"), r.target) || !runs || !runs->is_array() ||
        !get_bool(member(v, "reached"), r.reached) || !get_bool(member(v, "cancelled"), r.cancelled))
        return std::nullopt;
    for (const auto& e : *runs) {
        if (!e.is_object()) return std::nullopt;
        TuneRun run;
        std::string profile;
        if (!get_text(member(e, "profile"), profile) || !get_stats(member(e, "fps"), run.fps) ||
            !get_bool(member(e, "passed"), run.passed))
            return std::nullopt;
        auto p = preset_from_name(profile);
        if (!p) return std::nullopt;
        run.profile = *p;
        r.runs.push_back(std::move(run));
    }
    const ojson* chosen = member(v, "chosen");
    if (!absent(chosen)) {
        std::string name;
        if (!get_text(chosen, name)) return std::nullopt;
        r.chosen = preset_from_name(name);
        // An unknown name must not pass as no choice, which is what the empty optional would
        // otherwise mean.
        if (!r.chosen) return std::nullopt;
    }
    return r;
}

} // namespace

std::optional<FpsLog> parse_fps_log(std::string_view text) {
    // A text with a byte order mark is refused outright.
    if (!ac::core::is_valid_utf8(text) || text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    auto doc = ac::core::parse_json_strict_ordered(text);
    if (!doc || !doc->is_object()) return std::nullopt;
    FpsLog log;
    // An empty object is a valid log with neither entry, but an entry that is present and cannot
    // be decoded fails the parse.
    if (const ojson* s = member(*doc, "last_session"); !absent(s)) {
        log.last_session = decode_session(*s);
        if (!log.last_session) return std::nullopt;
    }
    if (const ojson* t = member(*doc, "last_tune"); !absent(t)) {
        if (!t->is_object()) return std::nullopt;
        TuneEntry e;
        const ojson* report = member(*t, "report");
        if (!report || !get_i64(member(*t, "at"), e.at)) return std::nullopt;
        auto r = decode_report(*report);
        if (!r) return std::nullopt;
        e.report = std::move(*r);
        log.last_tune = std::move(e);
    }
    return log;
}

// A missing, unreadable or damaged file all give the same empty log, and the file is left alone.
// Saving this result back could therefore lose data; changes go through update_fps_log, which
// tells these cases apart.
FpsLog read_fps_log(const fs::path& app_data) {
    auto bytes = vyre::platform::read_file(app_data / kFpsLogFile);
    if (!bytes) return {};
    auto log = parse_fps_log(*bytes);
    return log ? std::move(*log) : FpsLog{};
}

// Reads, changes and rewrites the log. When an unreadable file cannot be set aside, it returns
// without calling change, and no failure is reported to the caller.
void update_fps_log(const fs::path& app_data, const std::function<void(FpsLog&)>& change) {
    const fs::path file = app_data / kFpsLogFile;
    FpsLog log;
    auto bytes = vyre::platform::read_file(file);
    if (bytes) {
        if (auto read = parse_fps_log(*bytes)) log = std::move(*read);
        else if (!vyre::platform::set_aside_damaged(file)) return; // never overwrite what we could not read
    } else {
        std::error_code ec;
        // A failed read is harmless only if the file does not exist. Any other status, including a
        // failed query, means there may be data, so the file is moved out of the way first.
        if (fs::status(file, ec).type() != fs::file_type::not_found) {
            if (!vyre::platform::set_aside_damaged(file)) return;
        }
    }
    // Runs before the write, so if change throws, no new log is written.
    change(log);
    std::error_code ec;
    // The error is ignored here because the write below fails anyway without the folder.
    fs::create_directories(app_data, ec);
    (void)vyre::platform::write_file_atomic(file, write_fps_log(log));
}

} // namespace ac::telemetry
