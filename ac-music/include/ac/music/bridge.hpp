#pragma once
// The music bridge: while a drive runs, a small HTTP server on 127.0.0.1 through which the in-game
// music app reads the playback state, sends one action, and lists the playlists, with the player's
// login. Every request carries the drive's token as `t`; answers are compact JSON with the keys of
// every object in alphabetical order.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "ac/music/client.hpp"
#include "ac/music/player.hpp"

namespace ac::music {

inline constexpr std::uint16_t kBridgeFirstPort = 43716;
inline constexpr std::uint16_t kBridgePortCount = 10;
// Connections served at the same time: a client that connects and sends nothing holds one of them
// for the first-line deadline at most, never the bridge.
inline constexpr std::size_t kBridgeClients = 16;

struct BridgeOptions {
    std::uint16_t first_port = kBridgeFirstPort;
    std::uint16_t port_count = kBridgePortCount;
    std::chrono::milliseconds state_max_age{1500};
    std::chrono::milliseconds playlists_max_age{120'000};
    std::chrono::milliseconds action_pause{350}; // lets the service show the change
    // The request's first line must have arrived this long after the connection was taken;
    // whatever came by then is the request (nothing: refused as a request without a token).
    std::chrono::milliseconds first_line_within{1000};
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    // Runs first on the bridge's threads (the application prepares its crash log there).
    std::function<void()> on_thread_start{};
};

// The state answer for a player state (none: nothing plays) or a failure's text.
Json bridge_state_json(bool connected, const std::optional<PlayerState>& state, const std::string& error);

// The request handling of one bridge, with its short-lived cache of answers.
class BridgeHandler {
public:
    BridgeHandler(std::shared_ptr<MusicClient> client, std::string token, BridgeOptions options = {});
    // The whole HTTP answer to one request's bytes (at most the first 4096 are looked at).
    std::string handle(std::string_view request);

    Json state(bool forced);
    Json control(const std::string& action, const std::optional<std::string>& value);
    Json playlists();

private:
    struct Entry {
        Clock::time_point at;
        Json value;
    };
    std::shared_ptr<MusicClient> client_;
    std::string token_;
    BridgeOptions options_;
    std::mutex mu_; // guards the two entries
    std::optional<Entry> state_, playlists_;
};

// The answer bytes: status line, Content-Type, Content-Length, Connection: close, the body.
std::string bridge_answer(std::string_view status, std::string_view body);
// The target's path, query and `t` of one request's bytes.
struct BridgeTarget {
    std::string path;
    std::string query;
};
BridgeTarget bridge_target(std::string_view request);

// A running bridge; dropping it without stop_music_bridge raises the stop flag without waiting.
struct MusicBridge {
    std::uint16_t port = 0;
    std::string token;
    std::shared_ptr<std::atomic<bool>> stop;
    std::thread thread;

    MusicBridge() = default;
    MusicBridge(MusicBridge&&) = default;
    MusicBridge& operator=(MusicBridge&&) = default;
    ~MusicBridge();
};

// Binds the first free port of the range, makes the token and starts the thread
// "vizido-music-bridge", which takes the connections and serves up to kBridgeClients of them at
// once, each on a short-lived thread of its own. "no free port" when none binds.
std::expected<MusicBridge, std::string> run_music_bridge(std::shared_ptr<MusicClient> client,
                                                         BridgeOptions options = {});
// Raises the stop flag and waits for the thread.
void stop_music_bridge(MusicBridge& bridge);

} // namespace ac::music
