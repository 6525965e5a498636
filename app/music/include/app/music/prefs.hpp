#pragma once
// The playlist chosen per car and per track (music.json in the application data folder).
#include <expected>
#include <filesystem>
#include <string>

#include "ac/music/prefs.hpp"
#include "app/command.hpp"

namespace app::music {

std::expected<std::filesystem::path, std::string> music_prefs_path();
// Never fails: anything unreadable gives empty maps.
ac::music::MusicPrefs load_music_prefs();

// The decoder of music_prefs_set's `playlist` (empty when it decodes).
std::string check_playlist_ref(const Json& v);

Answer handle_music_prefs_get(Call& call);
Answer handle_music_prefs_set(Call& call);

} // namespace app::music
