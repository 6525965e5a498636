/*
 * Reads, writes and decodes the playlists assigned to cars and tracks, and starts one for a
 * session. Loading is all or nothing: one malformed entry rejects the whole text, and
 * load_music_prefs_file reports that apart from a file that is absent. Playlist references from
 * callers go through a separate decoder that explains what was wrong.
 */
#include "ac/music/prefs.hpp"

#include <ac/core/json.hpp>
#include <ac/core/json_kinds.hpp>
#include <vyre/platform/fs.hpp>

#include "ac/music/web_api.hpp"

namespace ac::music {

using OJ = nlohmann::ordered_json;

namespace {

// An entry needs a text uri and name. The image may be absent or null, but another type spoils the
// entry.
std::optional<PlaylistRef> read_entry(const Json& e) {
    if (!e.is_object()) return std::nullopt;
    auto uri = e.find("uri");
    auto name = e.find("name");
    if (uri == e.end() || !uri->is_string() || name == e.end() || !name->is_string()) return std::nullopt;
    PlaylistRef r{uri->get<std::string>(), name->get<std::string>(), std::nullopt};
    if (auto im = e.find("image"); im != e.end() && !im->is_null()) {
        if (!im->is_string()) return std::nullopt;
        r.image = im->get<std::string>();
    }
    return r;
}

bool read_map(const Json& root, const char* key, std::map<std::string, PlaylistRef>& out) {
    auto it = root.find(key);
    // A missing section is valid and leaves the map empty.
    if (it == root.end()) return true;
    if (!it->is_object()) return false;
    for (const auto& [id, e] : it->items()) {
        auto r = read_entry(e);
        // Failing here, rather than skipping the entry, keeps a later save from silently dropping
        // it.
        if (!r) return false;
        out[id] = std::move(*r);
    }
    return true;
}

OJ map_json(const std::map<std::string, PlaylistRef>& m) {
    OJ o = OJ::object();
    // The map iterates in key order, so equal preferences give equal text.
    for (const auto& [id, r] : m) {
        OJ e = OJ::object();
        e["uri"] = r.uri;
        e["name"] = r.name;
        e["image"] = r.image ? OJ(*r.image) : OJ(nullptr);
        o[id] = std::move(e);
    }
    return o;
}

std::string describe(const Json& v) { return ac::core::describe_json_value(nlohmann::ordered_json(v)); }

} // namespace

std::optional<MusicPrefs> parse_music_prefs(std::string_view text) {
    // Depth is checked on the raw text, before a tree is built from it.
    if (ac::core::json_too_deep(text)) return std::nullopt;
    // The last argument turns exceptions off; bad text yields a discarded value instead.
    Json v = Json::parse(text.begin(), text.end(), nullptr, false);
    if (v.is_discarded() || !v.is_object()) return std::nullopt;
    MusicPrefs p;
    if (!read_map(v, "car", p.car) || !read_map(v, "track", p.track)) return std::nullopt;
    return p;
}

LoadedPrefs load_music_prefs_file(const std::filesystem::path& file) {
    LoadedPrefs out;
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as present. It then fails to
    // read and is flagged as unloaded, not treated as a first start.
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) return out;
    auto text = vyre::platform::read_file(file);
    std::optional<MusicPrefs> p;
    if (text) p = parse_music_prefs(*text);
    // A file that exists but cannot be read or parsed sets unloaded, so the caller can tell it
    // from empty preferences.
    if (p) out.prefs = std::move(*p);
    else out.unloaded = true;
    return out;
}

OJ music_prefs_json(const MusicPrefs& p) {
    OJ o = OJ::object();
    o["car"] = map_json(p.car);
    o["track"] = map_json(p.track);
    return o;
}

std::string serialize_music_prefs(const MusicPrefs& p) {
    return ac::core::dump_json(music_prefs_json(p), ac::core::JsonStyle::Pretty);
}

// Accepts an object with named fields or an array in the order uri, name, image. The image may be
// null or left out, so an array has two or three elements.
std::expected<PlaylistRef, std::string> decode_playlist_ref(const Json& v) {
    auto text = [&](const Json& e, const char* field) -> std::expected<std::string, std::string> {
        if (!e.is_string()) return std::unexpected("invalid type: " + describe(e) + ", expected a string");
        (void)field;
        return e.get<std::string>();
    };
    PlaylistRef r;
    if (v.is_array()) {
        if (v.size() < 2 || v.size() > 3)
            return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected struct PlaylistRef with 3 elements");
        auto uri = text(v[0], "uri");
        if (!uri) return std::unexpected(uri.error());
        auto name = text(v[1], "name");
        if (!name) return std::unexpected(name.error());
        r.uri = *uri;
        r.name = *name;
        if (v.size() == 3 && !v[2].is_null()) {
            auto im = text(v[2], "image");
            if (!im) return std::unexpected(im.error());
            r.image = *im;
        }
        return r;
    }
    if (!v.is_object()) return std::unexpected("invalid type: " + describe(v) + ", expected struct PlaylistRef");
    for (const char* key : {"uri", "name"}) {
        auto it = v.find(key);
        if (it == v.end()) return std::unexpected("missing field `" + std::string(key) + "`");
        auto t = text(*it, key);
        if (!t) return std::unexpected(t.error());
        (std::string_view(key) == "uri" ? r.uri : r.name) = *t;
    }
    if (auto im = v.find("image"); im != v.end() && !im->is_null()) {
        auto t = text(*im, "image");
        if (!t) return std::unexpected(t.error());
        r.image = *t;
    }
    return r;
}

// Tries the active device first. If that fails for whatever reason, it tries once more on the
// first listed device; the outcome is not reported.
void start_session_playlist(MusicClient& client, const std::string& uri) {
    if (music_play(client, uri, std::nullopt)) return;
    auto devices = music_list_devices(client);
    // With no device list or an empty one there is nowhere to retry, and front() needs at least
    // one element.
    if (!devices || devices->empty()) return;
    (void)music_play(client, uri, devices->front().id);
}

} // namespace ac::music
