/*
 * Reads and changes the playlist choices in music.json. The file is loaded afresh for each command
 * and nothing is kept in memory between calls; a change edits one entry and writes the whole file
 * back.
 */
#include "app/music/prefs.hpp"

#include <vyre/platform/fs.hpp>

#include "app/settings.hpp"

namespace app::music {

namespace am = ac::music;

std::expected<std::filesystem::path, std::string> music_prefs_path() {
    auto dir = app_data_dir();
    if (!dir) return std::unexpected(dir.error());
    return *dir / "music.json";
}

am::MusicPrefs load_music_prefs() {
    auto path = music_prefs_path();
    if (!path) return {};
    // The unloaded mark is dropped, as a reader does not overwrite the file.
    return am::load_music_prefs_file(*path).prefs;
}

std::string check_playlist_ref(const Json& v) {
    auto r = am::decode_playlist_ref(am::Json(v));
    return r ? std::string() : r.error();
}

Answer handle_music_prefs_get(Call&) { return Json(am::music_prefs_json(load_music_prefs())); }

Answer handle_music_prefs_set(Call& call) {
    auto path = music_prefs_path();
    // Without a path this starts from empty maps, so wrong arguments are still reported ahead of
    // the missing folder.
    am::LoadedPrefs loaded = path ? am::load_music_prefs_file(*path) : am::LoadedPrefs{};
    const std::string kind = call.text("kind");
    if (kind != "car" && kind != "track") return std::unexpected(std::string("kind must be car or track"));
    // A reference, so that the edit lands in the loaded.prefs written below.
    auto& map = kind == "car" ? loaded.prefs.car : loaded.prefs.track;
    const std::string id = call.text("id");
    if (call.has("playlist")) {
        auto ref = am::decode_playlist_ref(am::Json(call.arg("playlist")));
        if (!ref) return call.invalid("playlist", ref.error());
        map[id] = std::move(*ref);
    } else {
        // No playlist means that the choice is forgotten; an id without one is no error.
        map.erase(id);
    }
    if (!path) return std::unexpected(std::string("App folder not found."));
    // A file that did not load keeps the player's other choices aside instead of being lost.
    if (loaded.unloaded) (void)vyre::platform::set_aside_damaged(*path);
    if (auto w = vyre::platform::write_file_atomic(*path, am::serialize_music_prefs(loaded.prefs)); !w)
        return std::unexpected(w.error());
    // Reached only after the write succeeded, so the answer shows what is on disk.
    return Json(am::music_prefs_json(loaded.prefs));
}

} // namespace app::music
