#pragma once
// Joining a server: the request the Online page sends, and how it becomes a drive with a server
// part for the session start.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/launch/drift_session.hpp"

namespace app::online {

struct OnlineJoinRequest {
    std::string car_id;
    std::optional<std::string> skin_id;
    std::string track_id;
    std::optional<std::string> layout_id;
    std::string ip;
    std::uint16_t tport = 0;
    std::uint16_t cport = 0;
    std::string server_name;
    std::string password;
    std::vector<std::string> features;
    std::string driver_name;
    std::string nationality;
    launch::Assists assists;
};

// The `join` argument: an object (other keys ignored; `password` and `features` may be absent) or
// the array of all thirteen values in order.
std::expected<OnlineJoinRequest, std::string> decode_online_join(const nlohmann::ordered_json& v);

// The drive (the online default with the request's car, track, driver and assists) and the
// server part, with the player's Steam id in decimal.
launch::DriftSession join_session(const OnlineJoinRequest& r);
launch::RemoteJoin join_remote(const OnlineJoinRequest& r, std::uint64_t guid);

// Why the request cannot go to the game unchanged: a password or driver name that race.ini would
// carry altered. None when it can.
std::optional<std::string> refuse_join_texts(const OnlineJoinRequest& r);

} // namespace app::online
