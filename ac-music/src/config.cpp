/*
 * Resolves the service addresses and the login port, with environment variables taking precedence
 * over built-in values. The three address functions go through one helper that also trims trailing
 * slashes, so callers can append a path that starts with a slash.
 */
#include "ac/music/config.hpp"

#include <charconv>

#include <vyre/platform/paths.hpp>

// The build sets these from its cache; a build without it gets the service's public addresses.
#ifndef VYRE_MUSIC_API_BASE_DEFAULT
#define VYRE_MUSIC_API_BASE_DEFAULT "https://api.spotify.com/v1"
#endif
#ifndef VYRE_MUSIC_ACCOUNTS_BASE_DEFAULT
#define VYRE_MUSIC_ACCOUNTS_BASE_DEFAULT "https://accounts.spotify.com"
#endif
#ifndef VYRE_MUSIC_DEVELOPER_BASE_DEFAULT
#define VYRE_MUSIC_DEVELOPER_BASE_DEFAULT "https://developer.spotify.com"
#endif

namespace ac::music {

namespace {
std::string setting(const char* env, const char* built_in) {
    auto v = vyre::platform::env_var(env);
    // A variable that is set but empty counts as unset and gives the built-in value.
    std::string s = v && !v->empty() ? *v : std::string(built_in);
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}
} // namespace

std::string music_api_base() { return setting("VYRE_MUSIC_API_BASE", VYRE_MUSIC_API_BASE_DEFAULT); }
std::string music_accounts_base() { return setting("VYRE_MUSIC_ACCOUNTS_BASE", VYRE_MUSIC_ACCOUNTS_BASE_DEFAULT); }
std::string music_developer_base() {
    return setting("VYRE_MUSIC_DEVELOPER_BASE", VYRE_MUSIC_DEVELOPER_BASE_DEFAULT);
}

std::uint16_t music_login_port() {
    if (auto v = vyre::platform::env_var("VYRE_MUSIC_LOGIN_PORT")) {
        unsigned p = 0;
        auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), p);
        // The whole text must be a number from 1 to 65535: "8080x" fails the end check, "70000"
        // fails the range, and both fall through to kLoginPort.
        if (ec == std::errc{} && end == v->data() + v->size() && p > 0 && p <= 65535) return static_cast<std::uint16_t>(p);
    }
    return kLoginPort;
}

std::string music_redirect_uri() { return "http://127.0.0.1:" + std::to_string(music_login_port()) + "/callback"; }

} // namespace ac::music
