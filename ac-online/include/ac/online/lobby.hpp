#pragma once
// The lobby's server list: its entries, their reading rules, the fetch with its fallback address,
// the player's Steam id, and the 60-second cache of the last list.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ac/online/error.hpp"
#include "ac/online/json_reader.hpp"

namespace ac::online {

struct LobbyServer {
    std::string ip;
    std::uint16_t port = 0;
    std::uint16_t tport = 0;
    std::uint16_t cport = 0;
    std::string name;
    std::uint32_t clients = 0;
    std::uint32_t maxclients = 0;
    std::string track;
    std::vector<std::string> cars;
    std::int32_t timeofday = 0;
    std::int32_t session = 0;
    std::vector<std::int32_t> sessiontypes;
    std::vector<std::int64_t> durations;
    std::int64_t timeleft = 0;
    std::vector<std::string> country;
    bool pass = false;
    bool timed = false;
    bool pickup = false;
    bool l = false;
    std::string display_name;
    std::optional<std::uint16_t> ext_port;
    std::string track_id;
    std::optional<std::uint32_t> csp_build;
    bool drift = false;

    bool operator==(const LobbyServer&) const = default;
};

// The reading rules of one entry's keys (a missing key reads as null).
std::string lobby_text(const JsonValue* v);
std::int64_t lobby_number(const JsonValue* v);
std::uint16_t lobby_port(const JsonValue* v);
std::uint32_t lobby_count(const JsonValue* v);
std::vector<std::string> lobby_text_list(const JsonValue* v);
std::vector<std::int64_t> lobby_int_list(const JsonValue* v);
bool lobby_flag(const JsonValue* v);

// One entry (an object; anything else reads as an entry of empty values). Never fails.
LobbyServer parse_lobby_server(const JsonValue& entry);
// The entries of the lobby's array in its order: items that are not objects are skipped, entries
// without an address or with TCP port 0 dropped.
std::vector<LobbyServer> collect_lobby_servers(const JsonValue& list);

// The JSON object of one server, its 24 fields in order.
nlohmann::ordered_json serialize_lobby_server(const LobbyServer& server);

// The logged-in Steam user's 64-bit id; none when Steam reports nobody.
std::optional<std::uint64_t> steam_player_guid();

// The lobby's request number for a time in Unix seconds: it changes every 30 s, repeats every 12 h.
std::uint32_t lobby_request_number(std::uint64_t unix_secs);

// "host[:port]" of the lobby and of its fallback address.
struct LobbyHosts {
    std::string host;
    std::string fallback;
};
// The built-in addresses, or VYRE_LOBBY_HOST / VYRE_LOBBY_FALLBACK_HOST when set.
LobbyHosts lobby_hosts();

// The most servers one list keeps (the real lobby lists a few thousand), and the most items each
// list of one server keeps (its cars, countries, session types, durations; a server's entry list
// rarely offers more than a few dozen models): an answer beyond them keeps its first ones, so that
// no answer under the 64 MiB body cap takes more than a few hundred megabytes.
inline constexpr std::size_t kMaxLobbyServers = 20'000;
inline constexpr std::size_t kMaxLobbyListItems = 64;

// Reads one lobby answer (the body of a successful request), entry by entry into the server
// records, within the caps above.
struct LobbyBodyResult {
    std::optional<std::vector<LobbyServer>> servers; // read
    std::optional<std::string> error;                // not JSON after a "[": the reader's text; stop here
    std::string not_a_list;                          // neither: the failure text for the next address
};
LobbyBodyResult read_lobby_body(std::string_view body);

// Fetches the list for that Steam id from the lobby, then from its fallback. Blocking.
std::expected<std::vector<LobbyServer>, OnlineError> fetch_lobby_servers(std::uint64_t guid);
std::expected<std::vector<LobbyServer>, OnlineError> fetch_lobby_servers(std::uint64_t guid, const LobbyHosts& hosts,
                                                                         std::uint64_t unix_secs);

// The last list fetched, shared and never changed once stored.
struct ServerCache {
    std::chrono::steady_clock::time_point taken_at;
    std::uint64_t fetched_at = 0;
    std::shared_ptr<const std::vector<LobbyServer>> servers;
};

// What online_list answers.
struct ServerListing {
    std::shared_ptr<const std::vector<LobbyServer>> servers;
    std::uint64_t fetched_at = 0;
};

// The cache slot and what the listing needs of the world (replaceable by tests).
class ServerListSource {
public:
    std::function<std::chrono::steady_clock::time_point()> monotonic_now = [] {
        return std::chrono::steady_clock::now();
    };
    std::function<std::uint64_t()> unix_now;
    std::function<std::optional<std::uint64_t>()> player_guid = [] { return steam_player_guid(); };
    std::function<std::expected<std::vector<LobbyServer>, OnlineError>(std::uint64_t)> fetch =
        [](std::uint64_t guid) { return fetch_lobby_servers(guid); };

    ServerListSource();

    // A fresh cached list (less than 60 s old) unless `force`; otherwise a new fetch, which
    // replaces the cache when it succeeds. The lock is never held across the fetch.
    std::expected<ServerListing, OnlineError> list(bool force);

    std::shared_ptr<const ServerCache> cached() const;

private:
    mutable std::mutex mu_;
    std::shared_ptr<const ServerCache> cache_;
};

// {"servers": [...], "fetched_at": n}
nlohmann::ordered_json serialize_server_listing(const ServerListing& listing);

} // namespace ac::online
