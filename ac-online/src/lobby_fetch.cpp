/*
 * Fetches the server list over HTTP, asking the main host first and the fallback second. A failed
 * request or an answer that is not a list moves on to the next host, while a list that cannot be
 * read ends the attempt.
 */
#include "ac/online/lobby.hpp"

#include "vyre/platform/paths.hpp"

#ifndef VYRE_LOBBY_HOST
#error "the build sets VYRE_LOBBY_HOST"
#endif

namespace ac::online {

namespace {
constexpr std::uint64_t kLobbyTimeoutSecs = 45;
constexpr std::uint64_t kLobbyCap = 64ull * 1024 * 1024;

std::string env_or(const char* name, const char* fallback) {
    auto v = vyre::platform::env_var(name);
    // A variable that is set but empty counts as unset.
    return v && !v->empty() ? *v : std::string(fallback);
}
} // namespace

LobbyHosts lobby_hosts() {
    // The quoted name is the environment variable, and the bare one is the build's value, used
    // when the variable gives nothing.
    return {env_or("VYRE_LOBBY_HOST", VYRE_LOBBY_HOST), env_or("VYRE_LOBBY_FALLBACK_HOST", VYRE_LOBBY_FALLBACK_HOST)};
}

std::expected<std::vector<LobbyServer>, OnlineError> fetch_lobby_servers(std::uint64_t guid, const LobbyHosts& hosts,
                                                                         std::uint64_t unix_secs) {
    const std::uint32_t r = lobby_request_number(unix_secs);
    std::string last_failure;
    for (const std::string& host : {hosts.host, hosts.fallback}) {
        const std::string url =
            "http://" + host + "/lobby.ashx/list?guid=" + std::to_string(guid) + "&r=" + std::to_string(r);
        auto body = http_get_text(url, kLobbyTimeoutSecs, kLobbyCap);
        if (!body) {
            last_failure = std::move(body.error());
            continue;
        }
        LobbyBodyResult read = read_lobby_body(*body);
        if (read.servers) return std::move(*read.servers);
        if (read.error) return std::unexpected(OnlineError{UnexpectedAnswer{std::move(*read.error)}});
        // Only the latest failure is kept, so the final error describes the fallback host.
        last_failure = std::move(read.not_a_list);
    }
    return std::unexpected(OnlineError{LobbyUnreachable{std::move(last_failure)}});
}

std::expected<std::vector<LobbyServer>, OnlineError> fetch_lobby_servers(std::uint64_t guid) {
    auto d = std::chrono::system_clock::now().time_since_epoch();
    auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
    // A clock set before 1970 gives a negative count, which would turn into a huge unsigned
    // number.
    return fetch_lobby_servers(guid, lobby_hosts(), s < 0 ? 0 : static_cast<std::uint64_t>(s));
}

} // namespace ac::online
