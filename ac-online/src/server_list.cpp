/*
 * Serves the lobby's server list from a snapshot less than 60 seconds old, or fetches a new one. A
 * forced call skips the snapshot, and a fetch needs the player's guid first. Failures return
 * before cache_ is touched, so the previous snapshot stays. mu_ is held just to copy or replace
 * the pointer, not during the fetch.
 */
#include "ac/online/lobby.hpp"

namespace ac::online {

ServerListSource::ServerListSource() {
    unix_now = [] {
        auto d = std::chrono::system_clock::now().time_since_epoch();
        auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
        // A clock set before 1970 gives 0 instead of wrapping to a huge unsigned value.
        return s < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(s);
    };
}

std::shared_ptr<const ServerCache> ServerListSource::cached() const {
    std::lock_guard lock(mu_);
    return cache_;
}

std::expected<ServerListing, OnlineError> ServerListSource::list(bool force) {
    if (!force) {
        std::shared_ptr<const ServerCache> c = cached();
        if (c) {
            auto now = monotonic_now();
            // A snapshot stamped later than now counts as age zero, so it is still served.
            auto elapsed = now < c->taken_at ? std::chrono::steady_clock::duration::zero() : now - c->taken_at;
            if (elapsed < std::chrono::seconds(60)) return ServerListing{c->servers, c->fetched_at};
        }
    }
    auto guid = player_guid();
    if (!guid) return std::unexpected(OnlineError{NoSteamUser{}});
    auto fetched = fetch(*guid);
    if (!fetched) return std::unexpected(fetched.error());
    auto fresh = std::make_shared<ServerCache>();
    fresh->fetched_at = unix_now();
    fresh->taken_at = monotonic_now();
    fresh->servers = std::make_shared<const std::vector<LobbyServer>>(std::move(*fetched));
    // Built before the move below, which leaves fresh null.
    ServerListing listing{fresh->servers, fresh->fetched_at};
    {
        std::lock_guard lock(mu_);
        cache_ = std::move(fresh);
    }
    return listing;
}

nlohmann::ordered_json serialize_server_listing(const ServerListing& listing) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    if (listing.servers)
        for (const LobbyServer& s : *listing.servers) list.push_back(serialize_lobby_server(s));
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["servers"] = std::move(list);
    o["fetched_at"] = listing.fetched_at;
    return o;
}

} // namespace ac::online
