/*
 * Keeps session preferences within set limits and moves them between memory and a session.json
 * file. One table ties each JSON key to a SessionPrefs member, and both the reader and the writer
 * walk it, so the two directions use the same keys. Loading goes from bytes to checked text,
 * parsed JSON, typed fields and last to normalization; saving normalizes first and then runs the
 * table the other way. A value of the wrong type fails the load, while a number that merely lies
 * outside its setting's limits is pulled back in. Saving also calls the loader, to decide whether
 * the file already there may be replaced.
 */
#include "ac/core/session_prefs.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <variant>

#include "ac/core/json.hpp"
#include "ac/core/json_kinds.hpp"
#include "vyre/platform/fs.hpp"
#include "vyre/platform/text.hpp"

namespace ac::core {
namespace fs = std::filesystem;
namespace detail {
using Json = nlohmann::ordered_json;
inline std::string kind_error(const Json& found, std::string_view expected) { return invalid_json_type(found, expected); }
inline std::string range_error(const Json& found, std::uint64_t max) { return json_range_error(found, max); }
} // namespace detail
using detail::kind_error;
using detail::range_error;

SessionPrefs default_session_prefs() { return SessionPrefs{}; }

namespace {

double clamp_d(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

// The match is exact and case-sensitive, so "Green" or an empty string fails and normalization
// then puts "optimum" in its place.
bool is_track_state(std::string_view s) {
    for (std::string_view w : {"old", "fast", "slow", "green", "dusty", "optimum"})
        if (s == w) return true;
    return false;
}

// One field of the record: its key and how it is read and written.
using Field = std::variant<std::string SessionPrefs::*, std::uint32_t SessionPrefs::*, std::uint8_t SessionPrefs::*,
                           double SessionPrefs::*, bool SessionPrefs::*>;
// The member pointer's type also fixes the JSON type that the key accepts, because the variant's
// alternative selects the reader.
struct FieldDef {
    const char* key;
    Field member;
};

// The order of rows is the order of keys in the saved file, since ordered_json keeps insertion
// order. A member without a row here is neither loaded nor saved.
const FieldDef kFields[] = {
    {"mode", &SessionPrefs::mode},
    {"duration", &SessionPrefs::duration},
    {"hour", &SessionPrefs::hour},
    {"weather", &SessionPrefs::weather},
    {"ambient", &SessionPrefs::ambient},
    {"trackState", &SessionPrefs::track_state},
    {"wind", &SessionPrefs::wind},
    {"windDir", &SessionPrefs::wind_dir},
    {"penalties", &SessionPrefs::penalties},
    {"autoShifter", &SessionPrefs::auto_shifter},
    {"autoClutch", &SessionPrefs::auto_clutch},
    {"autoBlip", &SessionPrefs::auto_blip},
    {"idealLine", &SessionPrefs::ideal_line},
    {"tc", &SessionPrefs::tc},
    {"abs", &SessionPrefs::abs},
    {"stability", &SessionPrefs::stability},
    {"fuel", &SessionPrefs::fuel},
    {"damage", &SessionPrefs::damage},
    {"tyreWear", &SessionPrefs::tyre_wear},
    {"blankets", &SessionPrefs::blankets},
    {"slipstream", &SessionPrefs::slipstream},
};

// std::visit picks the Reader overload from the member's type, so a new alternative in Field does
// not compile until Reader handles it. Each overload checks before it assigns, which leaves `p`
// unchanged on an error.
std::expected<void, std::string> read_field(SessionPrefs& p, const FieldDef& f, const detail::Json& v) {
    struct Reader {
        SessionPrefs& p;
        const detail::Json& v;
        std::expected<void, std::string> operator()(std::string SessionPrefs::*m) const {
            if (!v.is_string()) return std::unexpected(kind_error(v, "a string"));
            p.*m = v.get<std::string>();
            return {};
        }
        std::expected<void, std::string> operator()(std::uint32_t SessionPrefs::*m) const {
            // The same limit goes to the read and to the message, so the error reports the bound
            // that was applied.
            constexpr std::uint64_t max = std::numeric_limits<std::uint32_t>::max();
            auto u = json_unsigned(v, max);
            if (!u) return std::unexpected(range_error(v, max));
            p.*m = static_cast<std::uint32_t>(*u);
            return {};
        }
        std::expected<void, std::string> operator()(std::uint8_t SessionPrefs::*m) const {
            // This is the limit of the storage type, not of the setting: a `tc` of 7 fits here and
            // is cut to 2 later by normalize_session_prefs.
            auto u = json_unsigned(v, 255);
            if (!u) return std::unexpected(range_error(v, 255));
            p.*m = static_cast<std::uint8_t>(*u);
            return {};
        }
        std::expected<void, std::string> operator()(double SessionPrefs::*m) const {
            // Integers count as numbers too, so an hour written as 12 loads as 12.0.
            if (!v.is_number()) return std::unexpected(kind_error(v, "a number"));
            p.*m = v.get<double>();
            return {};
        }
        std::expected<void, std::string> operator()(bool SessionPrefs::*m) const {
            if (!v.is_boolean()) return std::unexpected(kind_error(v, "a boolean"));
            p.*m = v.get<bool>();
            return {};
        }
    };
    auto r = std::visit(Reader{p, v}, f.member);
    if (!r) return std::unexpected(r.error() + " at `" + f.key + "`");
    return {};
}

} // namespace

// Works on its own copy, so the caller's record stays as it was. Unknown text falls back to a
// fixed choice and numbers are clamped; `weather` and the switches pass through untouched.
SessionPrefs normalize_session_prefs(SessionPrefs p) {
    if (p.mode != "drift") p.mode = "practice";
    p.duration = std::min<std::uint32_t>(p.duration, 600);
    // Rounds to quarter hours: 13.6 becomes 54.4 quarters, then 54, then 13.5. Both bounds are
    // whole quarters, so rounding after the clamp cannot leave the range.
    p.hour = std::round(clamp_d(p.hour, 8.0, 18.0) * 4.0) / 4.0;
    p.ambient = std::round(clamp_d(p.ambient, 0.0, 40.0));
    if (!is_track_state(p.track_state)) p.track_state = "optimum";
    p.wind = std::round(clamp_d(p.wind, 0.0, 40.0));
    // fmod keeps the sign of its input, hence the added turn: -450 gives -90, then 270.
    double dir = std::fmod(p.wind_dir, 360.0);
    if (dir < 0) dir += 360.0;
    p.wind_dir = std::round(dir);
    p.tc = std::min<std::uint8_t>(p.tc, 2);
    p.abs = std::min<std::uint8_t>(p.abs, 2);
    p.stability = clamp_d(p.stability, 0.0, 100.0);
    p.damage = clamp_d(p.damage, 0.0, 100.0);
    p.fuel = clamp_d(p.fuel, 0.0, 5.0);
    p.tyre_wear = clamp_d(p.tyre_wear, 0.0, 5.0);
    p.slipstream = clamp_d(p.slipstream, 0.0, 5.0);
    return p;
}

// Overwrites only the assists and the wear, fuel, damage and slipstream rates; mode, time, weather
// and wind stay as they are. An unknown name returns false and changes nothing.
bool apply_assist_preset(SessionPrefs& p, std::string_view name) {
    struct Preset {
        std::string_view name;
        bool shifter, clutch, blip, line, blankets;
        std::uint8_t tc, abs;
        double stability, fuel, damage, wear, slip;
    };
    // Rows are positional and follow the member order of Preset: "intermediate" ends in tc 1, abs
    // 2, stability 50, fuel 0, damage 20, wear 1, slip 1. Swapping two numbers of the same type
    // still compiles.
    static constexpr Preset presets[] = {
        {"drift", false, true, false, false, true, 0, 0, 0, 0, 0, 0, 1},
        {"gamer", true, true, true, true, true, 2, 2, 100, 0, 0, 1, 1},
        {"intermediate", false, true, true, false, true, 1, 2, 50, 0, 20, 1, 1},
        {"pro", false, false, false, false, false, 1, 1, 0, 1, 100, 1, 1},
    };
    for (const auto& s : presets) {
        if (s.name != name) continue;
        p.auto_shifter = s.shifter;
        p.auto_clutch = s.clutch;
        p.auto_blip = s.blip;
        p.ideal_line = s.line;
        p.blankets = s.blankets;
        p.tc = s.tc;
        p.abs = s.abs;
        p.stability = s.stability;
        p.fuel = s.fuel;
        p.damage = s.damage;
        p.tyre_wear = s.wear;
        p.slipstream = s.slip;
        return true;
    }
    return false;
}

// A missing key keeps its default and an unknown key is ignored, but one present key of the wrong
// type fails the whole record. Limits are not applied here; load_session_prefs does that
// afterwards.
std::expected<SessionPrefs, std::string> session_prefs_from_json(const detail::Json& value) {
    if (!value.is_object()) return std::unexpected(detail::kind_error(value, "struct SessionPrefs"));
    SessionPrefs p = default_session_prefs();
    for (const auto& f : kFields) {
        auto it = value.find(f.key);
        if (it == value.end()) continue;
        if (auto r = read_field(p, f, *it); !r) return std::unexpected(r.error());
    }
    return p;
}

nlohmann::ordered_json session_prefs_to_json(const SessionPrefs& p) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& f : kFields) {
        // The generic lambda is compiled once per member type, so each value reaches the JSON with
        // its own type.
        std::visit([&](auto m) { out[f.key] = p.*m; }, f.member);
    }
    return out;
}

// A missing file, bad text and a bad field all give the same empty result. A caller that must tell
// them apart has to test for the file itself, as save_session_prefs does.
std::optional<SessionPrefs> load_session_prefs(const fs::path& folder) {
    auto bytes = vyre::platform::read_file(folder / "session.json");
    if (!bytes) return std::nullopt;
    if (!ac::core::is_valid_utf8(*bytes) || starts_with_bom(*bytes)) return std::nullopt;
    auto parsed = ac::core::parse_json_strict_ordered(*bytes);
    if (!parsed) return std::nullopt;
    auto prefs = session_prefs_from_json(*parsed);
    if (!prefs) return std::nullopt;
    return normalize_session_prefs(std::move(*prefs));
}

std::expected<void, std::string> save_session_prefs(const fs::path& folder, const SessionPrefs& prefs) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected("I/O error at " + vyre::platform::path_utf8(folder) + ": " + vyre::platform::os_error_text(ec));
    const fs::path file = folder / "session.json";
    // The text is built in full before the existing file is touched.
    const std::string text = ac::core::dump_json(session_prefs_to_json(normalize_session_prefs(prefs)),
                                                 ac::core::JsonStyle::Pretty);
    // A file that is there but cannot be read as preferences is kept aside, not overwritten.
    if (fs::is_regular_file(file, ec) && !load_session_prefs(folder)) {
        // This has to come before the write, which would otherwise replace the unreadable file. If
        // the move fails, the save stops without writing.
        if (auto moved = vyre::platform::set_aside_damaged(file); !moved)
            return std::unexpected("I/O error at " + vyre::platform::path_utf8(file) + ": " + moved.error());
    }
    if (auto w = vyre::platform::write_file_atomic(file, text); !w)
        return std::unexpected("I/O error at " + vyre::platform::path_utf8(file) + ": " + w.error());
    return {};
}

} // namespace ac::core
