/*
 * Writes the two INI files the game reads at its start, race.ini and assists.ini, from a session
 * or from a server join. The existing race.ini is read, cleared of what earlier drives left
 * behind, filled by one of two functions and written back whole, so other keys in it survive. The
 * assists file is built anew, and the old one is kept as a frame only when it holds the player's
 * notes. After a join, clear_remote_active switches the remote section off again.
 */
#include "app/launch/race_config.hpp"

#include <charconv>
#include <cmath>

#include "ac/core/content_readers.hpp"
#include "ac/core/root.hpp"
#include "vyre/platform/resolve.hpp"

namespace app::launch {
namespace fs = std::filesystem;
using namespace ac::core;

namespace {

struct DynamicTrack {
    int preset, session_start, randomness, lap_gain, session_transfer;
};

// fill_race_ini indexes this table with the numeric value of track_state, so the rows have to stay
// in the order of that enum, and each row's preset equals its own index.
constexpr DynamicTrack kDynamicTrack[] = {
    {0, 86, 1, 30, 50}, {1, 89, 3, 50, 80}, {2, 96, 1, 300, 80}, {3, 95, 2, 132, 90}, {4, 98, 2, 700, 80}, {5, 100, 0, 1, 100},
};

// The car itself is named in the RACE section, so MODEL is only a dash here. The skin is
// lowercased in this section, while race_section writes it as given; no skin gives an empty value.
IniSection car_0(const std::optional<std::string>& skin, const std::string& driver, const std::string& nation) {
    IniSection s;
    ini_set_string(s, "SETUP", "");
    ini_set_string(s, "SKIN", skin ? unicode_lower(*skin) : std::string());
    ini_set_string(s, "MODEL", "-");
    ini_set_string(s, "MODEL_CONFIG", "");
    ini_set_int(s, "BALLAST", 0);
    ini_set_int(s, "RESTRICTOR", 0);
    ini_set_string(s, "DRIVER_NAME", driver);
    ini_set_string(s, "NATION_CODE", nation);
    ini_set_string(s, "NATIONALITY", nation);
    return s;
}

// Used for own drives and for joins. A missing skin or layout is written as an empty value,
// because leaving the key alone would keep the one from the previous drive.
void race_section(IniSection& race, const std::string& car, const std::optional<std::string>& skin, const std::string& track,
                  const std::optional<std::string>& layout, bool penalties) {
    ini_set_string(race, "MODEL", car);
    ini_set_string(race, "MODEL_CONFIG", "");
    ini_set_string(race, "SKIN", skin.value_or(""));
    ini_set_string(race, "TRACK", track);
    ini_set_string(race, "CONFIG_TRACK", layout.value_or(""));
    ini_set_int(race, "AI_LEVEL", 100);
    ini_set_int(race, "CARS", 1);
    ini_set_flag(race, "DRIFT_MODE", false);
    ini_set_flag(race, "FIXED_SETUP", false);
    ini_set_flag(race, "PENALTIES", penalties);
}

} // namespace

// Turns seconds since midnight into degrees, 16 per hour, with zero at 13:00 (46800 s). 14:00 is
// 50400 s and gives "16.00"; 10:00 is 36000 s and gives "-48.00".
std::string sun_angle_text(std::uint32_t t) {
    const double a = (static_cast<double>(t) - 46800.0) * 16.0 / 3600.0;
    char buf[64];
    // to_chars ignores the locale, so the decimal sign is always a point. Even the largest 32-bit
    // time gives a number far shorter than the buffer.
    auto res = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::fixed, 2);
    return std::string(buf, res.ptr);
}

// Has to run before the file is filled: it clears REMOTE and removes the session sections, which
// would undo what the fill functions set.
void reset_race_ini_flags(IniDocument& doc) {
    for (const char* name : {"BENCHMARK", "REPLAY", "REMOTE", "RESTART", "__PREVIEW_GENERATION"})
        ini_set_flag(ini_section_mut(doc, name), "ACTIVE", false);
    auto& remote = ini_section_mut(doc, "REMOTE");
    ini_remove_key(remote, "__FEATURES");
    ini_remove_key(remote, "__CM_EXTENDED");
    auto& lighting = ini_section_mut(doc, "LIGHTING");
    for (const char* k : {"__CM_WEATHER_TYPE", "__CM_WEATHER_CONTROLLER", "__CM_DATE", "__CM_DATE_USE_TIME",
                          "__CM_WEATHER_HUMIDITY", "__CM_WEATHER_PRESSURE"})
        ini_remove_key(lighting, k);
    ini_remove_key(ini_section_mut(doc, "RACE"), "__CM_CUSTOM_MODE");
    ini_remove_key(ini_section_mut(doc, "OPTIONS"), "__BACKGROUND_IMAGE");
    // Cars are removed from number 1 up, as CAR_0 is rewritten by both fill functions; sessions
    // and conditions go from 0.
    ini_remove_numbered_sections(doc, "CAR", 1);
    ini_remove_numbered_sections(doc, "SESSION", 0);
    ini_remove_numbered_sections(doc, "CONDITION", 0);
    ini_remove_section(doc, "EVENT");
    ini_remove_section(doc, "SPECIAL_EVENT");
}

// CAR_0, GROOVE and SESSION_0 are built complete and inserted. The other sections are edited in
// place, so keys not named here keep what the file had.
void fill_race_ini(IniDocument& doc, const DriftSession& s) {
    ini_set_string(ini_section_mut(doc, "LAP_INVALIDATOR"), "ALLOWED_TYRES_OUT", "-1");

    auto& race = ini_section_mut(doc, "RACE");
    race_section(race, s.car_id, s.skin_id, s.track_id, s.layout_id, s.penalties);
    ini_set_int(race, "JUMP_START_PENALTY", 0);

    ini_insert_section(doc, "CAR_0", car_0(s.skin_id, s.driver_name, s.nationality));
    ini_set_flag(ini_section_mut(doc, "OPTIONS"), "USE_MPH", false);

    auto& ghost = ini_section_mut(doc, "GHOST_CAR");
    ini_set_flag(ghost, "RECORDING", false);
    ini_set_flag(ghost, "PLAYING", false);
    ini_set_int(ghost, "SECONDS_ADVANTAGE", 0);
    ini_set_flag(ghost, "LOAD", false);
    ini_set_string(ghost, "FILE", "");
    ini_set_flag(ghost, "ENABLED", false);

    IniSection groove;
    ini_set_int(groove, "VIRTUAL_LAPS", 10);
    ini_set_int(groove, "MAX_LAPS", 1);
    ini_set_int(groove, "STARTING_LAPS", 1);
    ini_insert_section(doc, "GROOVE", std::move(groove));

    IniSection session;
    // The mode decides both the name and the type number; anything but Drift is written as
    // practice.
    const bool drift = s.mode == SessionMode::Drift;
    ini_set_string(session, "NAME", drift ? "Drift Session" : "Practice");
    ini_set_int(session, "TYPE", drift ? 6 : 1);
    ini_set_int(session, "DURATION_MINUTES", s.duration_minutes);
    ini_set_string(session, "SPAWN_SET", "PIT");
    ini_insert_section(doc, "SESSION_0", std::move(session));

    auto& temp = ini_section_mut(doc, "TEMPERATURE");
    // Temperatures are written as whole degrees, with halves rounded away from zero: 25.5 becomes
    // 26.
    ini_set_float(temp, "AMBIENT", std::round(s.ambient_temp));
    ini_set_float(temp, "ROAD", std::round(s.road_temp));

    auto& lighting = ini_section_mut(doc, "LIGHTING");
    ini_set_string(lighting, "SUN_ANGLE", sun_angle_text(s.time_of_day_secs));
    ini_set_string(lighting, "TIME_MULT", "1.0");
    ini_set_string(lighting, "CLOUD_SPEED", "0.200");

    ini_set_string(ini_section_mut(doc, "WEATHER"), "NAME", s.weather_id);

    // Limits the wind to 0 to 100 and then rounds it: -5 gives 0, 12.5 gives 13 and 130 gives 100.
    // NaN is turned into 0 first, since converting it to an integer is undefined. The same number
    // goes into minimum and maximum, so the speed has no spread.
    double w = std::isnan(s.wind_speed_kmh) ? 0.0 : std::min(std::max(s.wind_speed_kmh, 0.0), 100.0);
    const auto wind = static_cast<std::int64_t>(std::round(w));
    auto& wind_sec = ini_section_mut(doc, "WIND");
    ini_set_int(wind_sec, "SPEED_KMH_MIN", wind);
    ini_set_int(wind_sec, "SPEED_KMH_MAX", wind);
    // Full turns are dropped: 360 becomes 0 and 370 becomes 10.
    ini_set_int(wind_sec, "DIRECTION_DEG", s.wind_direction_deg % 360);

    // No range test is made here, so track_state must be one of the six values that have a row.
    const auto& p = kDynamicTrack[static_cast<int>(s.track_state)];
    auto& dyn = ini_section_mut(doc, "DYNAMIC_TRACK");
    ini_set_int(dyn, "PRESET", p.preset);
    ini_set_int(dyn, "SESSION_START", p.session_start);
    ini_set_int(dyn, "RANDOMNESS", p.randomness);
    ini_set_int(dyn, "LAP_GAIN", p.lap_gain);
    ini_set_int(dyn, "SESSION_TRANSFER", p.session_transfer);
}

// Weather, wind, temperature and track state are not touched for a join and stay as the file has
// them. Penalties are always switched on.
void fill_race_ini_for_join(IniDocument& doc, const RemoteJoin& j) {
    race_section(ini_section_mut(doc, "RACE"), j.car_id, j.skin_id, j.track_id, j.layout_id, true);
    ini_insert_section(doc, "CAR_0", car_0(j.skin_id, j.driver_name, j.nationality));

    auto& remote = ini_section_mut(doc, "REMOTE");
    // A host name is replaced by its first IPv4 address; when it cannot be resolved, the text is
    // written as it came.
    ini_set_string(remote, "SERVER_IP", vyre::platform::resolve_first_ipv4(j.ip).value_or(j.ip));
    ini_set_int(remote, "SERVER_PORT", j.tport);
    ini_set_int(remote, "SERVER_HTTP_PORT", j.cport);
    ini_set_string(remote, "SERVER_NAME", j.server_name);
    ini_set_string(remote, "REQUESTED_CAR", j.car_id);
    ini_set_string(remote, "GUID", j.guid);
    ini_set_string(remote, "PASSWORD", j.password);
    ini_set_string(remote, "NAME", j.driver_name);
    ini_set_string(remote, "TEAM", j.team);
    ini_set_flag(remote, "ACTIVE", true);
    ini_set_flag(remote, "__CM_EXTENDED", false);
    // The features "a" and "b" are written as "a,b"; an empty list removes the key instead of
    // leaving an empty one.
    if (j.features.empty()) {
        ini_remove_key(remote, "__FEATURES");
    } else {
        std::string joined;
        for (const auto& f : j.features) joined += (joined.empty() ? "" : ",") + f;
        ini_set_string(remote, "__FEATURES", joined);
    }

    // reset_race_ini_flags has removed all the session sections, so a join puts in this one with a
    // duration of 0.
    IniSection session;
    ini_set_string(session, "NAME", "Nothing");
    ini_set_int(session, "TYPE", 1);
    ini_set_int(session, "DURATION_MINUTES", 0);
    ini_insert_section(doc, "SESSION_0", std::move(session));
}

IniDocument write_assists_section(const Assists& a) {
    IniSection s;
    ini_set_flag(s, "IDEAL_LINE", a.ideal_line);
    ini_set_flag(s, "AUTO_BLIP", a.auto_blip);
    ini_set_float(s, "STABILITY_CONTROL", a.stability_control);
    ini_set_flag(s, "AUTO_BRAKE", a.auto_brake);
    ini_set_flag(s, "AUTO_SHIFTER", a.auto_shifter);
    ini_set_int(s, "ABS", a.abs);
    ini_set_int(s, "TRACTION_CONTROL", a.traction_control);
    ini_set_flag(s, "AUTO_CLUTCH", a.auto_clutch);
    ini_set_flag(s, "VISUALDAMAGE", a.visual_damage);
    ini_set_float(s, "DAMAGE", a.damage);
    ini_set_float(s, "FUEL_RATE", a.fuel_rate);
    ini_set_float(s, "TYRE_WEAR", a.tyre_wear);
    ini_set_flag(s, "TYRE_BLANKETS", a.tyre_blankets);
    ini_set_float(s, "SLIPSTREAM", a.slipstream);
    IniDocument doc;
    ini_insert_section(doc, "ASSISTS", std::move(s));
    return doc;
}

namespace {

// assists.ini holds exactly what the program writes; when the player left notes in the old file,
// they stay, around the new values.
IniDocument with_old_notes(const fs::path& path, IniDocument fresh) {
    // An old file that is missing, unreadable or without notes is simply replaced by the fresh
    // values.
    auto old = read_ini(path);
    if (!old || !ini_has_notes(*old)) return fresh;
    // Sections, and below them keys, that the program does not write are dropped, so just the
    // notes outlive the old content. An old ABS value is overwritten, and a key unknown to the
    // fresh section disappears.
    old->remove_if([&](const std::string& name, const IniSection&) { return !fresh.contains(name); });
    for (const auto& [name, section] : fresh) {
        IniSection& kept = ini_section_mut(*old, name);
        kept.remove_if([&](const std::string& key, const std::string&) { return !section.contains(key); });
        for (const auto& [key, value] : section) ini_set_string(kept, key, value);
    }
    // The document sits inside the read result and is not a plain local variable, so without the
    // explicit move it would be copied.
    return std::move(*old);
}

} // namespace

// The session is ignored when there is a join, for the assists as well. The files are written one
// after the other: if the second write fails, race.ini has already been changed.
std::expected<void, CoreError> write_race_config(const fs::path& docs, const DriftSession& session,
                                                 const std::optional<RemoteJoin>& join) {
    const fs::path race = race_ini_path(docs);
    auto doc = read_ini(race);
    // An unreadable race.ini ends the launch here, before anything is written, because the new
    // content is built on the old.
    if (!doc) return std::unexpected(doc.error());
    reset_race_ini_flags(*doc);
    ini_set_int(ini_section_mut(*doc, "HEADER"), "VERSION", 2);
    if (join) fill_race_ini_for_join(*doc, *join);
    else fill_race_ini(*doc, session);
    if (auto w = write_ini_whole(*doc, race); !w) return std::unexpected(w.error());
    const fs::path assists_path = assists_ini_path(docs);
    auto assists = with_old_notes(assists_path, write_assists_section(join ? join->assists : session.assists));
    if (auto w = write_ini(assists, assists_path); !w) return std::unexpected(w.error());
    return {};
}

// Best effort: when the file cannot be read nothing happens, and a failed write is not reported,
// so the drive's outcome does not depend on it.
void clear_remote_active(const fs::path& docs) {
    const fs::path race = race_ini_path(docs);
    auto doc = read_ini(race);
    if (!doc) return;
    auto& remote = ini_section_mut(*doc, "REMOTE");
    ini_set_flag(remote, "ACTIVE", false);
    // The server's password is not left lying in the game's file after the drive.
    if (remote.contains("PASSWORD")) ini_set_string(remote, "PASSWORD", "");
    (void)write_ini_whole(*doc, race);
}

} // namespace app::launch
