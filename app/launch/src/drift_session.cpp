/*
 * Decodes the JSON form of a drive and its assists into DriftSession and Assists, and checks that
 * ids are usable as single folder names. Fields hides whether a record came as an object or an
 * array; small typed readers then fill one member each, and the first failure ends the decoding
 * with its message. Decoding does not look at the content of ids, so check_folder_ids has to run
 * separately before they are used as folder names or written to race.ini.
 */
#include "app/launch/drift_session.hpp"

#include <array>
#include <limits>
#include <string_view>

#include "ac/core/json.hpp"
#include "json_kinds.hpp"

namespace app::launch {
namespace {

using Json = detail::Json;
using R = std::expected<void, std::string>;

// Fields of a record, by key (object form) or by position (array form, all required).
class Fields {
public:
    // On success exactly one of obj_ and arr_ is set. Both the JSON value and the key list are
    // only pointed to, so they must outlive the returned object.
    static std::expected<Fields, std::string> open(const Json& v, std::string_view name,
                                                   std::span<const std::string_view> keys) {
        Fields f;
        f.keys_ = keys;
        if (v.is_object()) {
            f.obj_ = &v;
            return f;
        }
        if (v.is_array()) {
            // The length must match exactly, so fallbacks never apply to the array form: a session
            // array of 16 elements is refused, although an object may leave out track_state.
            if (v.size() != keys.size())
                return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected struct " +
                                       std::string(name) + " with " + std::to_string(keys.size()) + " elements");
            f.arr_ = &v;
            return f;
        }
        return std::unexpected(detail::kind_error(v, "struct " + std::string(name)));
    }
    // Null means the key is absent, which happens only in the object form. A member that is
    // present with a JSON null gives a valid pointer, and the reader then judges its type. Keys of
    // the object that are not in the list are ignored.
    const Json* get(std::size_t i) const {
        if (arr_) return &(*arr_)[i];
        auto it = obj_->find(std::string(keys_[i]));
        return it == obj_->end() ? nullptr : &*it;
    }

private:
    const Json* obj_ = nullptr;
    const Json* arr_ = nullptr;
    std::span<const std::string_view> keys_;
};

std::string missing(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

R text(const Json* v, std::string_view key, std::string& out) {
    if (!v) return std::unexpected(missing(key));
    if (!v->is_string()) return std::unexpected(detail::kind_error(*v, "a string"));
    out = v->get<std::string>();
    return {};
}

// Absent and null both clear the value. An empty string stays a set value, so check_folder_ids
// later refuses a skin id of "" but accepts a missing one.
R opt_text(const Json* v, std::optional<std::string>& out) {
    if (!v || v->is_null()) {
        out.reset();
        return {};
    }
    if (!v->is_string()) return std::unexpected(detail::kind_error(*v, "a string or null"));
    out = v->get<std::string>();
    return {};
}

R boolean(const Json* v, std::string_view key, bool& out) {
    if (!v) return std::unexpected(missing(key));
    if (!v->is_boolean()) return std::unexpected(detail::kind_error(*v, "a boolean"));
    out = v->get<bool>();
    return {};
}

// The fallback covers an absent key only; a null or a string is still an error. Integers are
// accepted and widened, so 22 becomes 22.0, and no range is checked.
R number(const Json* v, std::string_view key, double& out, std::optional<double> fallback = std::nullopt) {
    if (!v) {
        if (!fallback) return std::unexpected(missing(key));
        out = *fallback;
        return {};
    }
    if (!v->is_number()) return std::unexpected(detail::kind_error(*v, "a number"));
    out = v->get<double>();
    return {};
}

template <typename T>
R unsigned_int(const Json* v, std::string_view key, T& out, std::optional<T> fallback = std::nullopt) {
    // The limit follows from the target type: 65535 for the 16-bit wind direction. With it passed
    // to json_unsigned, the cast below cannot cut the value.
    constexpr std::uint64_t max = std::numeric_limits<T>::max();
    if (!v) {
        if (!fallback) return std::unexpected(missing(key));
        out = *fallback;
        return {};
    }
    auto u = detail::json_unsigned(*v, max);
    if (!u) return std::unexpected(detail::range_error(*v, max));
    out = static_cast<T>(*u);
    return {};
}

// A word of a fixed set: a string, or an object whose only member is the word with null.
template <typename E, std::size_t N>
R word(const Json* v, std::string_view key, const std::array<std::string_view, N>& words, E& out,
       std::optional<E> fallback = std::nullopt) {
    if (!v) {
        if (!fallback) return std::unexpected(missing(key));
        out = *fallback;
        return {};
    }
    std::string w;
    if (v->is_string()) {
        w = v->get<std::string>();
    } else if (v->is_object() && v->size() == 1 && v->begin().value().is_null()) {
        // The object form {"drift": null} reads as the word drift.
        w = v->begin().key();
    } else {
        return std::unexpected(detail::kind_error(*v, "a string or an object"));
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (words[i] == w) {
            // The position in the list becomes the enum value, so a word list must keep the order
            // of its enumerators. "fast" is at index 4 of kTrackStates and gives the enumerator
            // with value 4.
            out = static_cast<E>(i);
            return {};
        }
    }
    std::string expected;
    if (N == 2) {
        expected = "`" + std::string(words[0]) + "` or `" + std::string(words[1]) + "`";
    } else {
        expected = "one of ";
        for (std::size_t i = 0; i < N; ++i) expected += (i ? ", `" : "`") + std::string(words[i]) + "`";
    }
    // The word comes from the input and is cleaned so that the message is valid UTF-8.
    return std::unexpected("unknown variant `" + ac::core::to_valid_utf8(w) + "`, expected " + expected);
}

constexpr std::array<std::string_view, 2> kModes{"drift", "practice"};
constexpr std::array<std::string_view, 6> kTrackStates{"dusty", "old", "slow", "green", "fast", "optimum"};

// The order is the layout of the array form and also the index used in decode_assists, so moving a
// key means changing both.
constexpr std::array<std::string_view, 14> kAssistKeys{
    "ideal_line", "auto_blip",     "stability_control", "auto_brake", "auto_shifter", "abs",       "traction_control",
    "auto_clutch", "visual_damage", "damage",            "fuel_rate",  "tyre_wear",    "tyre_blankets", "slipstream"};

// Positions matter here as in kAssistKeys; the nested assists record is the last, at index 16.
constexpr std::array<std::string_view, 17> kSessionKeys{
    "car_id",       "skin_id",          "track_id",   "layout_id",    "mode",         "duration_minutes",
    "driver_name",  "nationality",      "penalties",  "time_of_day_secs", "weather_id", "ambient_temp",
    "road_temp",    "track_state",      "wind_speed_kmh", "wind_direction_deg", "assists"};

// Leaves the calling function with the error text when the step fails. The do/while makes it one
// statement, so it can stand after an if without braces.
#define TRY(expr)                                                                                                  \
    do {                                                                                                           \
        if (auto r_ = (expr); !r_) return std::unexpected(r_.error());                                             \
    } while (0)

// Besides separators: ';' starts a comment in race.ini and brackets a section, so the game would
// read another id than the one written (another car could load); an empty id names no folder.
bool bad_folder_name(std::string_view id) {
    if (id.empty() || id == "." || id == "..") return true;
    // Read as unsigned char because a signed char would make UTF-8 bytes from 0x80 up negative,
    // and the test against 0x20 would then refuse every non-ASCII name.
    for (unsigned char c : id)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f || c == ':' || c == ';' || c == '[' || c == ']') return true;
    return false;
}

R check_id(std::string_view field, std::string_view id) {
    if (!bad_folder_name(id)) return {};
    return std::unexpected("The " + std::string(field) + " \"" + ac::core::to_valid_utf8(id) +
                           "\" is not a single folder name.");
}

} // namespace

// All 14 members are required in both forms, since no reader here is given a fallback.
std::expected<Assists, std::string> decode_assists(const Json& v) {
    auto f = Fields::open(v, "Assists", kAssistKeys);
    if (!f) return std::unexpected(f.error());
    Assists a;
    const auto& k = kAssistKeys;
    TRY(boolean(f->get(0), k[0], a.ideal_line));
    TRY(boolean(f->get(1), k[1], a.auto_blip));
    TRY(number(f->get(2), k[2], a.stability_control));
    TRY(boolean(f->get(3), k[3], a.auto_brake));
    TRY(boolean(f->get(4), k[4], a.auto_shifter));
    TRY(unsigned_int(f->get(5), k[5], a.abs));
    TRY(unsigned_int(f->get(6), k[6], a.traction_control));
    TRY(boolean(f->get(7), k[7], a.auto_clutch));
    TRY(boolean(f->get(8), k[8], a.visual_damage));
    TRY(number(f->get(9), k[9], a.damage));
    TRY(number(f->get(10), k[10], a.fuel_rate));
    TRY(number(f->get(11), k[11], a.tyre_wear));
    TRY(boolean(f->get(12), k[12], a.tyre_blankets));
    TRY(number(f->get(13), k[13], a.slipstream));
    return a;
}

std::expected<DriftSession, std::string> decode_drift_session(const Json& v) {
    auto f = Fields::open(v, "DriftSession", kSessionKeys);
    if (!f) return std::unexpected(f.error());
    DriftSession s;
    const auto& k = kSessionKeys;
    TRY(text(f->get(0), k[0], s.car_id));
    TRY(opt_text(f->get(1), s.skin_id));
    TRY(text(f->get(2), k[2], s.track_id));
    TRY(opt_text(f->get(3), s.layout_id));
    TRY(word(f->get(4), k[4], kModes, s.mode));
    TRY(unsigned_int(f->get(5), k[5], s.duration_minutes));
    TRY(text(f->get(6), k[6], s.driver_name));
    TRY(text(f->get(7), k[7], s.nationality));
    TRY(boolean(f->get(8), k[8], s.penalties));
    TRY(unsigned_int(f->get(9), k[9], s.time_of_day_secs));
    TRY(text(f->get(10), k[10], s.weather_id));
    TRY(number(f->get(11), k[11], s.ambient_temp));
    TRY(number(f->get(12), k[12], s.road_temp));
    // In the object form the track state and the two wind values may be left out; they become
    // Optimum, 0.0 and 0.
    TRY(word(f->get(13), k[13], kTrackStates, s.track_state, std::optional(TrackState::Optimum)));
    TRY(number(f->get(14), k[14], s.wind_speed_kmh, 0.0));
    // T is named explicitly because it could not be deduced from a plain number passed for the
    // optional fallback.
    TRY(unsigned_int<std::uint16_t>(f->get(15), k[15], s.wind_direction_deg, std::uint16_t{0}));
    const Json* assists = f->get(16);
    // Checked before the dereference; a null value passes this test and is refused by
    // decode_assists as the wrong kind.
    if (!assists) return std::unexpected(missing(k[16]));
    auto a = decode_assists(*assists);
    if (!a) return std::unexpected(a.error());
    s.assists = *a;
    return s;
}

// Car and track are not set here, so the caller has to fill them in. The time 50400 is 14 * 3600,
// or 14:00, which sun_angle_text turns into 16 degrees.
DriftSession default_online_drift_session() {
    DriftSession s;
    s.mode = SessionMode::Practice;
    s.driver_name = "Player";
    s.nationality = "TUR";
    s.time_of_day_secs = 50400;
    s.weather_id = "3_clear";
    s.ambient_temp = 22.0;
    s.road_temp = 28.0;
    s.track_state = TrackState::Optimum;
    s.assists.auto_clutch = true;
    s.assists.tyre_blankets = true;
    s.assists.fuel_rate = 1.0;
    s.assists.slipstream = 1.0;
    return s;
}

// Reports the first bad id in the order tested. Skin and layout are skipped when unset, while car,
// track and weather must be non-empty.
std::expected<void, std::string> check_folder_ids(const DriftSession& s) {
    TRY(check_id("car id", s.car_id));
    if (s.skin_id) TRY(check_id("skin id", *s.skin_id));
    TRY(check_id("track id", s.track_id));
    if (s.layout_id) TRY(check_id("layout id", *s.layout_id));
    TRY(check_id("weather id", s.weather_id));
    return {};
}

// The same tests for an online join, without a weather id.
std::expected<void, std::string> check_folder_ids(const RemoteJoin& j) {
    TRY(check_id("car id", j.car_id));
    if (j.skin_id) TRY(check_id("skin id", *j.skin_id));
    TRY(check_id("track id", j.track_id));
    if (j.layout_id) TRY(check_id("layout id", *j.layout_id));
    return {};
}

} // namespace app::launch
