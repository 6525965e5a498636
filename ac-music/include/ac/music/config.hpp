#pragma once
// The addresses and fixed values of the music service and of the login.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace ac::music {

inline constexpr std::string_view kMusicUserAgent = "VyreRidiradAduvode/0.1.2";
inline constexpr std::chrono::seconds kMusicTimeout{15};
inline constexpr std::uint16_t kLoginPort = 43715;

// Build settings; the environment variables VYRE_MUSIC_API_BASE, VYRE_MUSIC_ACCOUNTS_BASE and
// VYRE_MUSIC_DEVELOPER_BASE override them (tests use a fake service on 127.0.0.1). Read on each call.
std::string music_api_base();       // ends in "/v1", no slash after it
std::string music_accounts_base();  // no slash at the end
std::string music_developer_base(); // no slash at the end

// The login's callback port: 43715, or VYRE_MUSIC_LOGIN_PORT when the tests set it.
std::uint16_t music_login_port();
// "http://127.0.0.1:43715/callback".
std::string music_redirect_uri();

} // namespace ac::music
