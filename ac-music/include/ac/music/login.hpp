#pragma once
// The login: the authorization-code flow with PKCE as a public client. The player's browser is sent
// to the service's consent page and comes back to a short-lived listener on 127.0.0.1 (port 43715,
// path /callback); the code is exchanged for tokens, the user is read, and the account is stored.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <vyre/platform/tcp.hpp>

#include "ac/music/client.hpp"

namespace ac::music {

inline constexpr std::string_view kUrlSafeAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
inline constexpr std::string_view kLoginScope =
    "user-read-playback-state user-modify-playback-state user-read-currently-playing playlist-read-private "
    "playlist-read-collaborative";

// n characters of the alphabet from the system's random generator (n >= 1).
std::string random_url_safe_string(std::size_t n);
// base64url of SHA-256 of the verifier, without padding: 43 characters.
std::string pkce_code_challenge(std::string_view verifier);
// The decoded value of the first parameter called `name` in a query ("+" is a space, "%xx" a byte,
// invalid UTF-8 replaced); none when absent.
std::optional<std::string> query_param(std::string_view query, std::string_view name);

// The listener's two pages and its answers, byte for byte.
std::string login_page(bool success);
std::string login_answer(std::string_view status, std::string_view body);

// What one browser request to the listener leads to.
struct CallbackStep {
    std::string answer;                          // the bytes to send back
    enum class Then { KeepWaiting, Code, Fail } then = Then::KeepWaiting;
    std::string code;                            // Then::Code
    std::optional<MusicError> error;             // Then::Fail
};
CallbackStep handle_callback_request(std::string_view request, std::string_view expected_state);

using Opener = std::function<void(const std::string& url)>;

struct LoginOptions {
    std::optional<std::uint16_t> port;            // none: music_login_port(); 0: any free port (tests)
    std::chrono::milliseconds time_limit{180'000};
    std::chrono::milliseconds poll{100};
    std::chrono::milliseconds receive_timeout{5'000};
    // How long to keep trying to bind while an earlier, cancelled login still holds the port.
    std::chrono::milliseconds port_grace{0};
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    // Called once the listener is up, with its port (tests).
    std::function<void(std::uint16_t)> on_listening{};
    // Opens the callback's listener (tests put a failing one here).
    std::function<std::expected<vyre::platform::tcp::Listener, vyre::platform::tcp::ListenFailure>(std::uint16_t)>
        listen = [](std::uint16_t port) { return vyre::platform::tcp::listen_loopback(port); };
};

// Waits for the browser's callback; the authorization code, or why the wait ended.
std::expected<std::string, MusicError> serve_login_callback(vyre::platform::tcp::Listener& listener,
                                                            std::string_view state, const std::atomic<bool>& cancel,
                                                            const LoginOptions& options = {});

// The whole login. Blocks up to the time limit plus the exchange; run it off the main thread.
std::expected<SpotifyUser, MusicError> music_login(MusicClient& client, const std::atomic<bool>& cancel,
                                                   const Opener& open_url, const LoginOptions& options = {});

} // namespace ac::music
