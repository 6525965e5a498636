#pragma once
// The Web API operations of the music page, the bridge and the drive's playlist start, and the
// readers of the service's records. The readers are lenient: a missing key or a value of another
// type gives an empty text, false, 0 or nothing, never a failure.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "ac/music/client.hpp"

namespace ac::music {

struct SpotifyDevice {
    std::string id;
    std::string name;
    std::string kind;
    bool active = false;
    std::optional<std::uint8_t> volume; // 0..100
    bool operator==(const SpotifyDevice&) const = default;
};

struct SpotifyPlaylist {
    std::string id;
    std::string name;
    std::string uri;
    std::string owner;
    std::optional<std::string> image;
    std::uint32_t tracks = 0;
    bool operator==(const SpotifyPlaylist&) const = default;
};

// A whole number >= 0 given as a JSON integer; none for anything else (fractions, text, null).
std::optional<std::uint64_t> non_negative_integer(const Json& v);

SpotifyDevice read_spotify_device(const Json& v);
SpotifyPlaylist read_spotify_playlist(const Json& v);
// The widest image's "url" (of equally wide ones the later); none for an empty list.
std::optional<std::string> pick_image_url(const Json& images);

std::expected<void, MusicError> music_play(MusicClient& c, const std::optional<std::string>& context_uri,
                                           const std::optional<std::string>& device_id);
std::expected<void, MusicError> music_pause(MusicClient& c);
std::expected<void, MusicError> music_seek(MusicClient& c, std::uint64_t position_ms);
std::expected<void, MusicError> music_set_volume(MusicClient& c, std::uint8_t percent);
std::expected<void, MusicError> music_set_shuffle(MusicClient& c, bool on);
std::expected<std::vector<SpotifyDevice>, MusicError> music_list_devices(MusicClient& c);
std::expected<std::vector<SpotifyPlaylist>, MusicError> music_list_playlists(MusicClient& c);

// The records as the window receives them: compact objects, keys in declared order, null for
// absent values.
nlohmann::ordered_json to_json(const SpotifyDevice& d);
nlohmann::ordered_json to_json(const SpotifyPlaylist& p);
nlohmann::ordered_json to_json(const SpotifyUser& u);

} // namespace ac::music
