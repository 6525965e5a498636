/*
 * Turns playback commands and list reads into Spotify Web API requests, and the JSON answers into
 * plain structs that to_json writes out again in a fixed key order. Requests go through
 * music_api_request, and its error is handed to the caller unchanged. The readers keep a default
 * where a field is missing or has the wrong type, so one odd entry does not fail a whole list.
 */
#include "ac/music/web_api.hpp"

namespace ac::music {

using OJ = nlohmann::ordered_json;

namespace {

std::string text_at(const Json& obj, const char* key) {
    if (!obj.is_object()) return {};
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

OJ opt(const std::optional<std::string>& s) { return s ? OJ(*s) : OJ(nullptr); }

// For commands only success or failure matters, so an answer with a body and one without both
// count as success.
std::expected<void, MusicError> ignore_answer(std::expected<std::optional<Json>, MusicError> r) {
    if (!r) return std::unexpected(r.error());
    return {};
}

} // namespace

// The JSON library stores parsed non-negative integers as unsigned, but values built from a signed
// int as signed, so both forms are tried. Negative numbers and fractions such as 3.0 give nullopt.
std::optional<std::uint64_t> non_negative_integer(const Json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

// Takes the url of the widest image; a missing or unusable width counts as 0. If the chosen entry
// has no url text the result is nullopt, with no second try on a narrower one.
std::optional<std::string> pick_image_url(const Json& images) {
    if (!images.is_array() || images.empty()) return std::nullopt;
    auto width = [](const Json& e) -> std::uint64_t {
        if (!e.is_object()) return 0;
        auto it = e.find("width");
        return it == e.end() ? 0 : non_negative_integer(*it).value_or(0);
    };
    std::size_t chosen = 0;
    std::uint64_t widest = width(images[0]);
    for (std::size_t i = 1; i < images.size(); ++i) {
        auto w = width(images[i]);
        // With >= the last of equal widths wins: 64, 640, 640 picks index 2, and a list without
        // widths picks its last entry.
        if (w >= widest) {
            widest = w;
            chosen = i;
        }
    }
    const Json& e = images[chosen];
    if (!e.is_object()) return std::nullopt;
    auto url = e.find("url");
    if (url == e.end() || !url->is_string()) return std::nullopt;
    return url->get<std::string>();
}

SpotifyDevice read_spotify_device(const Json& v) {
    SpotifyDevice d;
    if (!v.is_object()) return d;
    d.id = text_at(v, "id");
    d.name = text_at(v, "name");
    d.kind = text_at(v, "type");
    if (auto it = v.find("is_active"); it != v.end() && it->is_boolean()) d.active = it->get<bool>();
    // Volume stays unset when absent or null. The cap comes before the narrowing to 8 bits, which
    // would turn 300 into 44.
    if (auto it = v.find("volume_percent"); it != v.end())
        if (auto n = non_negative_integer(*it)) d.volume = static_cast<std::uint8_t>(std::min<std::uint64_t>(*n, 100));
    return d;
}

SpotifyPlaylist read_spotify_playlist(const Json& v) {
    SpotifyPlaylist p;
    if (!v.is_object()) return p;
    p.id = text_at(v, "id");
    p.name = text_at(v, "name");
    p.uri = text_at(v, "uri");
    if (auto o = v.find("owner"); o != v.end() && o->is_object()) {
        // A display name that is text wins, even an empty one; null or missing falls back to the
        // owner's id.
        auto dn = o->find("display_name");
        if (dn != o->end() && dn->is_string()) p.owner = dn->get<std::string>();
        else p.owner = text_at(*o, "id");
    }
    if (auto im = v.find("images"); im != v.end()) p.image = pick_image_url(*im);
    if (auto t = v.find("tracks"); t != v.end() && t->is_object())
        if (auto total = t->find("total"); total != t->end())
            if (auto n = non_negative_integer(*total)) p.tracks = static_cast<std::uint32_t>(*n & 0xffffffffu);
    return p;
}

std::expected<void, MusicError> music_play(MusicClient& c, const std::optional<std::string>& context_uri,
                                           const std::optional<std::string>& device_id) {
    std::string path = "/me/player/play";
    if (device_id) path += "?device_id=" + percent_encode(*device_id);
    std::optional<Json> body;
    // Without a context no body is sent, which resumes the current playback. An empty string still
    // counts as a context and is sent.
    if (context_uri) body = Json{{"context_uri", *context_uri}};
    return ignore_answer(music_api_request(c, "PUT", path, body));
}

std::expected<void, MusicError> music_pause(MusicClient& c) {
    return ignore_answer(music_api_request(c, "PUT", "/me/player/pause"));
}

std::expected<void, MusicError> music_seek(MusicClient& c, std::uint64_t position_ms) {
    return ignore_answer(music_api_request(c, "PUT", "/me/player/seek?position_ms=" + std::to_string(position_ms)));
}

std::expected<void, MusicError> music_set_volume(MusicClient& c, std::uint8_t percent) {
    unsigned p = std::min<unsigned>(percent, 100);
    return ignore_answer(music_api_request(c, "PUT", "/me/player/volume?volume_percent=" + std::to_string(p)));
}

std::expected<void, MusicError> music_set_shuffle(MusicClient& c, bool on) {
    return ignore_answer(
        music_api_request(c, "PUT", std::string("/me/player/shuffle?state=") + (on ? "true" : "false")));
}

// An answer without a devices array gives an empty list rather than an error.
std::expected<std::vector<SpotifyDevice>, MusicError> music_list_devices(MusicClient& c) {
    auto r = music_api_request(c, "GET", "/me/player/devices");
    if (!r) return std::unexpected(r.error());
    std::vector<SpotifyDevice> out;
    if (*r && (*r)->is_object())
        if (auto it = (*r)->find("devices"); it != (*r)->end() && it->is_array())
            for (const auto& d : *it) out.push_back(read_spotify_device(d));
    return out;
}

std::expected<std::vector<SpotifyPlaylist>, MusicError> music_list_playlists(MusicClient& c) {
    // kPage must match the limit in the request, because a page shorter than kPage is taken as the
    // last. With 120 playlists the pages hold 50, 50 and 20, and the third ends the loop; with
    // exactly 100 a third, empty page is needed to see the end.
    constexpr std::size_t kPage = 50, kMost = 200;
    std::vector<SpotifyPlaylist> out;
    std::size_t offset = 0;
    for (;;) {
        auto r = music_api_request(c, "GET", "/me/playlists?limit=50&offset=" + std::to_string(offset));
        // A failure on a later page drops the pages already read, so the caller gets the full
        // result or an error.
        if (!r) return std::unexpected(r.error());
        std::size_t count = 0;
        if (*r && (*r)->is_object())
            if (auto it = (*r)->find("items"); it != (*r)->end() && it->is_array()) {
                // Null entries count here though they are skipped below, since the offset follows
                // positions in the service's list.
                count = it->size();
                for (const auto& e : *it)
                    if (!e.is_null()) out.push_back(read_spotify_playlist(e));
            }
        offset += count;
        if (count < kPage || offset >= kMost) break;
    }
    if (out.size() > kMost) out.resize(kMost); // pages longer than asked for
    return out;
}

OJ to_json(const SpotifyDevice& d) {
    OJ j = OJ::object();
    j["id"] = d.id;
    j["name"] = d.name;
    j["kind"] = d.kind;
    j["active"] = d.active;
    // Null tells an unknown volume from a volume of 0.
    j["volume"] = d.volume ? OJ(static_cast<unsigned>(*d.volume)) : OJ(nullptr);
    return j;
}

OJ to_json(const SpotifyPlaylist& p) {
    OJ j = OJ::object();
    j["id"] = p.id;
    j["name"] = p.name;
    j["uri"] = p.uri;
    j["image"] = opt(p.image);
    j["owner"] = p.owner;
    j["tracks"] = p.tracks;
    return j;
}

OJ to_json(const SpotifyUser& u) {
    OJ j = OJ::object();
    j["id"] = u.id;
    j["name"] = u.name;
    j["image"] = opt(u.image);
    return j;
}

} // namespace ac::music
