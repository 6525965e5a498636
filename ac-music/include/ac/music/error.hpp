#pragma once
// The failures of the music integration and the one text each shows the player.
#include <cstdint>
#include <string>

namespace ac::music {

struct MusicError {
    enum class Kind {
        NoClientId,
        InvalidClientId,
        NotConnected,
        PortInUse,       // `status` holds the login's callback port
        LoginTimeout,
        LoginCancelled,
        LoginRefused,    // `message`
        PremiumRequired,
        NoActiveDevice,
        TooManyRequests,
        Api,             // `status`, `message`
        Network,         // `message`: the HTTP client's or the system's description
        StoreFailed,     // `message`: why the login could not be kept safely
    };
    Kind kind = Kind::Network;
    std::uint16_t status = 0;
    std::string message;

    static MusicError of(Kind k) { return {k, 0, {}}; }
    static MusicError refused(std::string m) { return {Kind::LoginRefused, 0, std::move(m)}; }
    static MusicError api(std::uint16_t s, std::string m) { return {Kind::Api, s, std::move(m)}; }
    static MusicError network(std::string m) { return {Kind::Network, 0, std::move(m)}; }
    static MusicError port_in_use(std::uint16_t port) { return {Kind::PortInUse, port, {}}; }
    static MusicError store_failed(std::string m) { return {Kind::StoreFailed, 0, std::move(m)}; }

    bool operator==(const MusicError&) const = default;
};

std::string fmt_music_error(const MusicError& e);

} // namespace ac::music
