/*
 * Turns the text of a race result into a Raw record, and records back into JSON for output.
 * read_race_result loads the file and checks that it is UTF-8, then parse_race_result parses it
 * and hands the values down through small readers, from result to session to lap to number. A
 * false from one reader ends the whole parse with nullopt, so a half-filled record does not get
 * out. The drift score comes last, from `extras`, which is read by looser rules than the rest. The
 * writers build ordered JSON, so keys come out in the order they are assigned.
 */
#include "app/launch/race_result.hpp"

#include "ac/core/json.hpp"
#include "json_kinds.hpp"
#include "vyre/platform/fs.hpp"
#include "vyre/platform/process.hpp"

namespace app::launch {
namespace {

using json = detail::Json;

// Reading fails as a whole: every reader returns false on the first violation.
bool read_text(const json& v, std::string& out) {
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
}

bool read_int(const json& v, std::int64_t& out) {
    auto i = detail::json_signed(v);
    if (!i) return false;
    out = *i;
    return true;
}

template <typename T, typename Fn>
bool read_list(const json& v, std::vector<T>& out, Fn read_one) {
    if (!v.is_array()) return false;
    out.clear();
    out.reserve(v.size());
    for (const auto& e : v) {
        // Value-initialised, so a field that read_one finds no value for stays at zero, empty or
        // its member default.
        T item{};
        if (!read_one(e, item)) return false;
        out.push_back(std::move(item));
    }
    return true;
}

// A record given as an object (by key; unknown keys ignored) or an array (by position; missing
// trailing positions default, surplus ones refused). `fields` lists the keys in field order and
// `read_field(index, value)` reads one.
template <std::size_t N, typename Fn>
bool read_record(const json& v, const std::array<const char*, N>& fields, Fn read_field) {
    if (v.is_object()) {
        // Goes through the expected keys, not the object's own. A missing key leaves its field
        // alone, but a key that is present with null still goes to its reader, so `"track": null`
        // fails the parse.
        for (std::size_t i = 0; i < N; ++i) {
            auto it = v.find(fields[i]);
            if (it != v.end() && !read_field(i, *it)) return false;
        }
        return true;
    }
    if (v.is_array()) {
        // For a lap, `[1,0,0,"SM"]` fills lap, car, cuts and tyre and leaves sectors and time at
        // their defaults, while seven elements are refused.
        if (v.size() > N) return false;
        for (std::size_t i = 0; i < v.size(); ++i)
            if (!read_field(i, v[i])) return false;
        return true;
    }
    // A null or a bare number in place of a record is a violation too, so one null among the
    // players fails the whole result.
    return false;
}

bool read_lap(const json& v, Lap& lap) {
    // The order here is both the array layout and the case numbers below; a key that is added or
    // moved has to change in both places.
    static constexpr std::array<const char*, 6> keys{"lap", "car", "cuts", "tyre", "sectors", "time"};
    return read_record(v, keys, [&](std::size_t i, const json& f) {
        switch (i) {
        case 0: return read_int(f, lap.lap);
        case 1: return read_int(f, lap.car);
        case 2: return read_int(f, lap.cuts);
        case 3: return read_text(f, lap.tyre);
        case 4: return read_list(f, lap.sectors, read_int);
        // Takes index 5, the last key. A further key without its own case would land here and
        // overwrite the time.
        default: return read_int(f, lap.time);
        }
    });
}

bool read_player(const json& v, Player& p) {
    static constexpr std::array<const char*, 3> keys{"name", "car", "skin"};
    return read_record(v, keys, [&](std::size_t i, const json& f) {
        switch (i) {
        case 0: return read_text(f, p.name);
        case 1: return read_text(f, p.car);
        default: return read_text(f, p.skin);
        }
    });
}

bool read_session(const json& v, Session& s) {
    static constexpr std::array<const char*, 4> keys{"name", "type", "laps", "bestLaps"};
    return read_record(v, keys, [&](std::size_t i, const json& f) {
        switch (i) {
        case 0: return read_text(f, s.name);
        case 1: return read_int(f, s.type);
        case 2: return read_list(f, s.laps, read_lap);
        default: return read_list(f, s.best_laps, read_lap);
        }
    });
}

nlohmann::ordered_json lap_json(const Lap& l) {
    nlohmann::ordered_json o;
    o["lap"] = l.lap;
    o["car"] = l.car;
    o["cuts"] = l.cuts;
    o["tyre"] = l.tyre;
    o["sectors"] = l.sectors;
    o["time"] = l.time;
    return o;
}

} // namespace

// Finds the first object in the list whose name is "drift" in whatever ASCII case. Entries of
// another shape are passed over, so a foreign entry does not cost the score; nullopt means that no
// entry matched.
std::optional<DriftScore> drift_score_from_extras(const json& extras) {
    if (!extras.is_array()) return std::nullopt;
    for (const auto& e : extras) {
        if (!e.is_object()) continue;
        auto name = e.find("name");
        if (name == e.end() || !name->is_string()) continue;
        if (!vyre::platform::ascii_iequals(name->get_ref<const std::string&>(), "drift")) continue;
        auto field = [&](const char* key) -> std::int64_t {
            auto it = e.find(key);
            if (it == e.end()) return 0;
            // A missing or non-integer number counts as 0 here, where the record readers would
            // refuse it.
            return detail::json_signed(*it).value_or(0);
        };
        return DriftScore{field("points"), field("combos"), field("levels")};
    }
    return std::nullopt;
}

std::optional<Raw> parse_race_result(std::string_view text) {
    // The UTF-8 byte order mark is three bytes long. The loop takes off several in a row, so
    // parsing starts at the first real character.
    static constexpr std::string_view bom = "\xEF\xBB\xBF";
    while (text.starts_with(bom)) text.remove_prefix(bom.size());
    auto parsed = ac::core::parse_json_strict_ordered(text);
    if (!parsed) return std::nullopt;
    Raw raw;
    // Starts as an empty array, so a result without `extras` is accepted and simply has no drift
    // score.
    json extras = json::array();
    static constexpr std::array<const char*, 4> keys{"track", "players", "sessions", "extras"};
    bool ok = read_record(*parsed, keys, [&](std::size_t i, const json& f) {
        switch (i) {
        case 0: return read_text(f, raw.track);
        case 1: return read_list(f, raw.players, read_player);
        case 2: return read_list(f, raw.sessions, read_session);
        default:
            // Just the outer shape is checked here; the entries are left to
            // drift_score_from_extras.
            if (!f.is_array()) return false;
            extras = f;
            return true;
        }
    });
    if (!ok) return std::nullopt;
    raw.drift = drift_score_from_extras(extras);
    return raw;
}

std::optional<Raw> read_race_result(const std::filesystem::path& path) {
    auto bytes = vyre::platform::read_file(path, max_race_result_bytes);
    // The UTF-8 check belongs here because parse_race_result does not make it for text passed in
    // directly. An unreadable file, bad encoding and bad content all give the same nullopt.
    if (!bytes || !ac::core::is_valid_utf8(*bytes)) return std::nullopt;
    return parse_race_result(*bytes);
}

nlohmann::ordered_json raw_to_json(const Raw& raw) {
    nlohmann::ordered_json o;
    o["track"] = raw.track;
    // Set to an array first: a key without a value would be null, and a result without players has
    // to give `[]`.
    o["players"] = nlohmann::ordered_json::array();
    for (const auto& p : raw.players) {
        nlohmann::ordered_json j;
        j["name"] = p.name;
        j["car"] = p.car;
        j["skin"] = p.skin;
        o["players"].push_back(std::move(j));
    }
    o["sessions"] = nlohmann::ordered_json::array();
    for (const auto& s : raw.sessions) {
        nlohmann::ordered_json j;
        j["name"] = s.name;
        j["type"] = s.type;
        j["laps"] = nlohmann::ordered_json::array();
        for (const auto& l : s.laps) j["laps"].push_back(lap_json(l));
        j["bestLaps"] = nlohmann::ordered_json::array();
        for (const auto& l : s.best_laps) j["bestLaps"].push_back(lap_json(l));
        o["sessions"].push_back(std::move(j));
    }
    // The output is not the input's shape: `extras` is left out, and the score taken from it
    // stands under `drift`, or null when there is none.
    if (raw.drift) {
        nlohmann::ordered_json d;
        d["points"] = raw.drift->points;
        d["combos"] = raw.drift->combos;
        d["levels"] = raw.drift->levels;
        o["drift"] = std::move(d);
    } else {
        o["drift"] = nullptr;
    }
    return o;
}

nlohmann::ordered_json outcome_to_json(const SessionOutcome& out) {
    nlohmann::ordered_json o;
    // Absent values are written as null, not left out, so readers find the same seven keys in each
    // outcome. Both branches of the conditional need one common type, hence the explicit
    // ordered_json around null.
    o["result"] = out.result ? raw_to_json(*out.result) : nlohmann::ordered_json(nullptr);
    o["fps"] = out.fps ? *out.fps : nlohmann::ordered_json(nullptr);
    o["error"] = out.error ? nlohmann::ordered_json(*out.error) : nlohmann::ordered_json(nullptr);
    o["duration_secs"] = out.duration_secs;
    o["session_at"] = out.session_at ? nlohmann::ordered_json(*out.session_at) : nlohmann::ordered_json(nullptr);
    o["summary"] = out.summary ? *out.summary : nlohmann::ordered_json(nullptr);
    return o;
}

} // namespace app::launch
