#pragma once
// The record of a drive as the front end sends it with `start`, and the server part of an online
// join.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace app::launch {

enum class SessionMode { Drift = 0, Practice = 1 };
enum class TrackState { Dusty = 0, Old = 1, Slow = 2, Green = 3, Fast = 4, Optimum = 5 };

struct Assists {
    bool ideal_line = false;
    bool auto_blip = false;
    double stability_control = 0.0;
    bool auto_brake = false;
    bool auto_shifter = false;
    std::uint8_t abs = 0;
    std::uint8_t traction_control = 0;
    bool auto_clutch = false;
    bool visual_damage = false;
    double damage = 0.0;
    double fuel_rate = 0.0;
    double tyre_wear = 0.0;
    bool tyre_blankets = false;
    double slipstream = 0.0;
    bool operator==(const Assists&) const = default;
};

struct DriftSession {
    std::string car_id;
    std::optional<std::string> skin_id;
    std::string track_id;
    std::optional<std::string> layout_id;
    SessionMode mode = SessionMode::Practice;
    std::uint32_t duration_minutes = 0;
    std::string driver_name;
    std::string nationality;
    bool penalties = false;
    std::uint32_t time_of_day_secs = 0;
    std::string weather_id;
    double ambient_temp = 0.0;
    double road_temp = 0.0;
    TrackState track_state = TrackState::Optimum;
    double wind_speed_kmh = 0.0;
    std::uint16_t wind_direction_deg = 0;
    Assists assists;
    bool operator==(const DriftSession&) const = default;
};

// The server part of an online join.
struct RemoteJoin {
    std::string car_id;
    std::optional<std::string> skin_id;
    std::string track_id;
    std::optional<std::string> layout_id;
    std::string ip;
    std::uint16_t tport = 0;
    std::uint16_t cport = 0;
    std::string server_name;
    std::string driver_name;
    std::string nationality;
    std::string password;
    std::string guid;
    std::string team;
    std::vector<std::string> features;
    Assists assists;
};

// Decodes the `session` argument: an object (exact keys, others ignored, a missing required field
// named) or the array of all seventeen values. Numbers keep their kinds and ranges.
std::expected<DriftSession, std::string> decode_drift_session(const nlohmann::ordered_json& v);
std::expected<Assists, std::string> decode_assists(const nlohmann::ordered_json& v);

DriftSession default_online_drift_session();

// The ids the record names are single folder names: not empty, no separator, no "." or "..", no
// control character, nothing race.ini would read otherwise (';', '[', ']'). The refusal names the
// field and the value.
std::expected<void, std::string> check_folder_ids(const DriftSession& s);
std::expected<void, std::string> check_folder_ids(const RemoteJoin& j);

} // namespace app::launch
