#pragma once
// One game server's own answers: its information entry, its car slots and its extended details
// with the download links of its content.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ac/online/error.hpp"
#include "ac/online/json_reader.hpp"
#include "ac/online/lobby.hpp"

namespace ac::online {

// An address that may be put into a URL as the host: an IPv4 literal or a host name (ASCII
// letters, digits, "-" and ".", at most 253 characters).
bool is_server_address(std::string_view ip);

struct Slot {
    std::string model;
    std::string skin;
    std::optional<std::string> driver_name;
    bool is_connected = false;
    bool is_requested_guid = false;
    bool operator==(const Slot&) const = default;
};

struct Slots {
    std::vector<std::string> features;
    std::vector<Slot> cars;
    bool operator==(const Slots&) const = default;
};

enum class ContentKind { Car, Skin, Track, Weather };

struct ContentItem {
    ContentKind kind = ContentKind::Car;
    std::string id;
    std::optional<std::string> car;
    std::optional<std::string> version;
    std::optional<std::string> url;
    std::optional<std::string> note;
    bool operator==(const ContentItem&) const = default;
};

struct ServerContent {
    std::vector<ContentItem> items;
    bool password = false;
};

struct ServerDetails {
    std::string description;
    std::optional<std::string> loading_image;
    std::optional<std::string> city;
    std::optional<std::string> weather;
    std::optional<double> ambient_temperature;
    std::optional<double> road_temperature;
    std::optional<double> grip;
    std::optional<std::string> powered_by;
    std::optional<ServerContent> content;
};

struct ServerQueryResult {
    std::optional<LobbyServer> info;
    std::optional<Slots> slots;
    std::optional<ServerDetails> details;
    std::optional<std::string> error;
};

// The entry list as the server sends it (an object, or an array of its members in order).
std::expected<Slots, JsonError> read_slots(std::string_view body);
// The details of an answer already read (anything but an object gives empty details).
ServerDetails read_details(const JsonValue& value, std::string_view ip, std::uint16_t port);

std::string escape_spaces(std::string_view text);
ContentItem make_content_item(ContentKind kind, std::string id, std::optional<std::string> car,
                              const JsonValue* entry, std::string default_url, bool password);

// The three queries; each blocks for at most its 6-second time-out.
std::expected<LobbyServer, OnlineError> query_server_info(std::string_view ip, std::uint16_t port);
std::expected<Slots, OnlineError> query_server_slots(std::string_view ip, std::uint16_t port,
                                                     std::optional<std::uint64_t> guid);
std::optional<std::expected<ServerDetails, OnlineError>> query_server_details(std::optional<std::uint16_t> port,
                                                                               std::string_view ip);

// The three queries at once on three threads; the Steam id is read first.
ServerQueryResult query_server(std::string_view ip, std::uint16_t cport, std::optional<std::uint16_t> ext_port);
ServerQueryResult query_server(std::string_view ip, std::uint16_t cport, std::optional<std::uint16_t> ext_port,
                               std::optional<std::uint64_t> guid);

nlohmann::ordered_json serialize_slots(const Slots& slots);
nlohmann::ordered_json serialize_details(const ServerDetails& details);
nlohmann::ordered_json serialize_server_query_result(const ServerQueryResult& result);

} // namespace ac::online
