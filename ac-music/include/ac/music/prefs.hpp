#pragma once
// The player's playlist per car and per track (music.json), and the start of a drive's playlist.
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "ac/music/client.hpp"

namespace ac::music {

struct PlaylistRef {
    std::string uri;
    std::string name;
    std::optional<std::string> image;
    bool operator==(const PlaylistRef&) const = default;
};

struct MusicPrefs {
    std::map<std::string, PlaylistRef> car;   // by car id, in byte order
    std::map<std::string, PlaylistRef> track; // by track id
    bool operator==(const MusicPrefs&) const = default;
};

// Reads music.json's text; none when it is not a valid preferences file (an entry without uri or
// name, malformed JSON, anything after the object). Missing maps count as empty; other keys are
// ignored.
std::optional<MusicPrefs> parse_music_prefs(std::string_view text);

struct LoadedPrefs {
    MusicPrefs prefs;
    bool unloaded = false; // the file is there but did not load: set it aside before writing
};
// A missing or unreadable file gives empty maps.
LoadedPrefs load_music_prefs_file(const std::filesystem::path& file);

// Two-space indent; car then track; entries uri, name, image (null when none).
std::string serialize_music_prefs(const MusicPrefs& prefs);
nlohmann::ordered_json music_prefs_json(const MusicPrefs& prefs);

// Decodes a PlaylistRef as the window sends it: an object (or [uri, name, image]); the reader's
// description of the fault.
std::expected<PlaylistRef, std::string> decode_playlist_ref(const Json& v);

// Plays the playlist on the current player; when that fails, on the first listed device.
// Reports nothing.
void start_session_playlist(MusicClient& client, const std::string& uri);

} // namespace ac::music
