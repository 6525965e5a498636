#pragma once
// What the account plays now, and the playback actions of the music page and the bridge.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "ac/music/web_api.hpp"

namespace ac::music {

struct PlayerTrack {
    std::string name;
    std::string artists; // joined with ", "; a podcast episode's show when there is no list
    std::string album;
    std::optional<std::string> image;
    std::string uri;
    std::uint64_t duration_ms = 0;
    bool operator==(const PlayerTrack&) const = default;
};

struct PlayerState {
    bool playing = false;
    std::optional<PlayerTrack> track;
    std::uint64_t progress_ms = 0;
    bool shuffle = false;
    std::string repeat = "off";
    std::optional<SpotifyDevice> device;
    std::optional<std::string> context_uri;
    bool operator==(const PlayerState&) const = default;
};

// Reads the service's playback answer; never fails.
PlayerState read_player_state(const Json& answer);
// GET /me/player?additional_types=episode; none when the answer carries no JSON (nothing plays).
std::expected<std::optional<PlayerState>, MusicError> music_player_state(MusicClient& c);

nlohmann::ordered_json to_json(const PlayerTrack& t);
nlohmann::ordered_json to_json(const PlayerState& s);

// One playback action, as the window sends it: an object whose "action" names the variant.
struct SpotifyAction {
    enum class Kind { Play, Pause, Next, Previous, Volume, Shuffle, Seek, Transfer };
    Kind kind = Kind::Pause;
    std::optional<std::string> context_uri; // Play
    std::optional<std::string> device_id;   // Play (optional), Transfer (always)
    std::uint8_t percent = 0;               // Volume
    bool on = false;                        // Shuffle
    std::uint64_t position_ms = 0;          // Seek
};

// Decodes an action object; the failure is the JSON reader's description ("unknown variant ...",
// "missing field `...`", "invalid type: ..., expected ...", "invalid value: ..., expected ...").
std::expected<SpotifyAction, std::string> decode_spotify_action(const Json& v);

// Sends the one request of the action; the answer's body is not used.
std::expected<void, MusicError> music_control(MusicClient& c, const SpotifyAction& action);

} // namespace ac::music
