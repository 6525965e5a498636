/*
 * Translates between the service's player JSON, the launcher's own types and the commands a user
 * interface sends. Reading is lenient: missing or mistyped fields fall back to defaults. Decoding
 * a command is strict and returns a message naming what was wrong. A command goes through
 * decode_spotify_action first and then music_control, which relies on the fields the decoder has
 * checked.
 */
#include "ac/music/player.hpp"

#include <array>
#include <cmath>

#include <ac/core/json.hpp>
#include <ac/core/json_kinds.hpp>

namespace ac::music {

using OJ = nlohmann::ordered_json;

namespace {

// Gives the string under the key, or an empty one when obj is not an object, the key is absent or
// the value has another type, so callers need no checks of their own.
std::string text_at(const Json& obj, const char* key) {
    if (!obj.is_object()) return {};
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Keeps absent text as an explicit null, so the key stays present in the output.
OJ opt(const std::optional<std::string>& s) { return s ? OJ(*s) : OJ(nullptr); }

// Reads a song or a podcast episode. The two differ in where the creator's name and the picture
// are found, hence the fallbacks below.
PlayerTrack read_track(const Json& item) {
    PlayerTrack t;
    if (!item.is_object()) return t;
    t.name = text_at(item, "name");
    if (auto a = item.find("artists"); a != item.end() && a->is_array()) {
        bool first = true;
        for (const auto& artist : *a) {
            // Puts the separator before each artist but the first: two artists A and B give "A,
            // B", and an empty list gives empty text.
            if (!first) t.artists += ", ";
            first = false;
            t.artists += text_at(artist, "name");
        }
    } else if (auto show = item.find("show"); show != item.end()) {
        // An episode has no artists list; the name of its show takes that place.
        t.artists = text_at(*show, "name");
    }
    auto album = item.find("album");
    if (album != item.end()) t.album = text_at(*album, "name");
    // Album pictures come first. An item without them, such as an episode, uses its own images
    // list.
    if (album != item.end() && album->is_object() && album->contains("images")) t.image = pick_image_url((*album)["images"]);
    else if (auto im = item.find("images"); im != item.end()) t.image = pick_image_url(*im);
    t.uri = text_at(item, "uri");
    if (auto d = item.find("duration_ms"); d != item.end()) t.duration_ms = non_negative_integer(*d).value_or(0);
    return t;
}

// The JSON reader's description of a value, as the dispatcher's argument messages write it.
std::string kind_of(const Json& v) { return ac::core::describe_json_value(nlohmann::ordered_json(v)); }

// The order must match SpotifyAction::Kind, because decode_spotify_action casts the position in
// this list straight to that enum. A new action goes at the same place in both.
constexpr std::array<std::string_view, 8> kActions{"play", "pause", "next", "previous", "volume", "shuffle", "seek", "transfer"};

std::string expected_list() {
    std::string s = "one of ";
    for (std::size_t i = 0; i < kActions.size(); ++i) {
        if (i) s += ", ";
        s += "`" + std::string(kActions[i]) + "`";
    }
    return s;
}

// A required or optional text field: a JSON string (or null/absent when optional).
std::expected<std::optional<std::string>, std::string> text_field(const Json& obj, const char* key, bool required) {
    auto it = obj.find(key);
    // An optional field may be absent or null and reads as none. For a required field null gets
    // past this test and is reported below as a wrong type.
    if (it == obj.end() || (it->is_null() && !required)) {
        if (required) return std::unexpected("missing field `" + std::string(key) + "`");
        return std::optional<std::string>();
    }
    if (!it->is_string()) return std::unexpected("invalid type: " + kind_of(*it) + ", expected a string");
    return std::optional<std::string>(it->get<std::string>());
}

// Reads a whole number from 0 to most; type is the wording used in the messages. With most 255, 40
// passes, 300 and -1 are invalid values, and 2.5 or "40" are invalid types.
std::expected<std::uint64_t, std::string> whole_field(const Json& obj, const char* key, std::uint64_t most,
                                                      const char* type) {
    auto it = obj.find(key);
    if (it == obj.end()) return std::unexpected("missing field `" + std::string(key) + "`");
    const Json& v = *it;
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > most) return std::unexpected("invalid value: " + kind_of(v) + ", expected " + type);
        return n;
    }
    // The JSON library stores parsed non-negative integers as unsigned, so a parsed number that
    // gets here is negative.
    if (v.is_number_integer()) return std::unexpected("invalid value: " + kind_of(v) + ", expected " + type);
    return std::unexpected("invalid type: " + kind_of(v) + ", expected " + type);
}

} // namespace

PlayerState read_player_state(const Json& a) {
    PlayerState s;
    if (!a.is_object()) return s;
    // The service sends a null item when it has no track to report; the track then stays empty
    // instead of becoming a track with blank fields.
    if (auto it = a.find("item"); it != a.end() && !it->is_null()) s.track = read_track(*it);
    if (auto it = a.find("is_playing"); it != a.end() && it->is_boolean()) s.playing = it->get<bool>();
    if (auto it = a.find("progress_ms"); it != a.end()) s.progress_ms = non_negative_integer(*it).value_or(0);
    if (auto it = a.find("shuffle_state"); it != a.end() && it->is_boolean()) s.shuffle = it->get<bool>();
    if (auto it = a.find("repeat_state"); it != a.end() && it->is_string()) s.repeat = it->get<std::string>();
    if (auto it = a.find("device"); it != a.end()) s.device = read_spotify_device(*it);
    if (auto it = a.find("context"); it != a.end() && it->is_object())
        if (auto u = it->find("uri"); u != it->end() && u->is_string()) s.context_uri = u->get<std::string>();
    return s;
}

// Has three outcomes: an error, an empty optional when the service answers without content because
// nothing is playing, and a filled state.
std::expected<std::optional<PlayerState>, MusicError> music_player_state(MusicClient& c) {
    // additional_types lets the service return podcast episodes as the current item, the case
    // read_track handles through show.
    auto r = music_api_request(c, "GET", "/me/player?additional_types=episode");
    if (!r) return std::unexpected(r.error());
    if (!*r) return std::optional<PlayerState>();
    return std::optional<PlayerState>(read_player_state(**r));
}

// The ordered JSON type keeps the keys in the order they are added here.
OJ to_json(const PlayerTrack& t) {
    OJ j = OJ::object();
    j["name"] = t.name;
    j["artists"] = t.artists;
    j["album"] = t.album;
    j["image"] = opt(t.image);
    j["uri"] = t.uri;
    j["duration_ms"] = t.duration_ms;
    return j;
}

OJ to_json(const PlayerState& s) {
    OJ j = OJ::object();
    j["playing"] = s.playing;
    j["track"] = s.track ? to_json(*s.track) : OJ(nullptr);
    j["progress_ms"] = s.progress_ms;
    j["shuffle"] = s.shuffle;
    j["repeat"] = s.repeat;
    j["device"] = s.device ? to_json(*s.device) : OJ(nullptr);
    j["context_uri"] = opt(s.context_uri);
    return j;
}

// Checks the tag first and then just the fields that action uses; other keys in the object are
// ignored.
std::expected<SpotifyAction, std::string> decode_spotify_action(const Json& v) {
    if (!v.is_object()) return std::unexpected("invalid type: " + kind_of(v) + ", expected internally tagged enum SpotifyAction");
    auto tag = v.find("action");
    if (tag == v.end()) return std::unexpected(std::string("missing field `action`"));
    if (!tag->is_string()) return std::unexpected("invalid type: " + kind_of(*tag) + ", expected variant identifier");
    const std::string name = tag->get<std::string>();
    SpotifyAction a;
    using K = SpotifyAction::Kind;
    // The list's size stands for "not found", since valid positions end one below it. "seek" gives
    // 6, while an unknown name leaves 8 and is refused before the cast.
    std::size_t index = kActions.size();
    for (std::size_t i = 0; i < kActions.size(); ++i)
        if (kActions[i] == name) index = i;
    if (index == kActions.size()) return std::unexpected("unknown variant `" + name + "`, expected " + expected_list());
    a.kind = static_cast<K>(index);
    switch (a.kind) {
    case K::Play: {
        // Both fields may be left out, which asks for plain play without a chosen context or
        // device.
        auto ctx = text_field(v, "context_uri", false);
        if (!ctx) return std::unexpected(ctx.error());
        auto dev = text_field(v, "device_id", false);
        if (!dev) return std::unexpected(dev.error());
        a.context_uri = *ctx;
        a.device_id = *dev;
        break;
    }
    case K::Volume: {
        auto p = whole_field(v, "percent", 255, "u8");
        if (!p) return std::unexpected(p.error());
        // The cast loses nothing, as whole_field has already refused values above 255.
        a.percent = static_cast<std::uint8_t>(*p);
        break;
    }
    case K::Seek: {
        auto p = whole_field(v, "position_ms", UINT64_MAX, "u64");
        if (!p) return std::unexpected(p.error());
        a.position_ms = *p;
        break;
    }
    case K::Shuffle: {
        auto it = v.find("on");
        if (it == v.end()) return std::unexpected(std::string("missing field `on`"));
        if (!it->is_boolean()) return std::unexpected("invalid type: " + kind_of(*it) + ", expected a boolean");
        a.on = it->get<bool>();
        break;
    }
    case K::Transfer: {
        // Unlike for play, the device is required here: a transfer needs a target.
        auto dev = text_field(v, "device_id", true);
        if (!dev) return std::unexpected(dev.error());
        a.device_id = *dev;
        break;
    }
    // Pause, next and previous carry no fields.
    default: break;
    }
    return a;
}

// Sends a decoded action to the service. Actions with a helper of their own use it; the others are
// requested directly here.
std::expected<void, MusicError> music_control(MusicClient& c, const SpotifyAction& a) {
    using K = SpotifyAction::Kind;
    // Drops the answer's body and keeps success or failure, since the direct requests return JSON
    // no caller of this function needs.
    auto done = [](std::expected<std::optional<Json>, MusicError> r) -> std::expected<void, MusicError> {
        if (!r) return std::unexpected(r.error());
        return {};
    };
    switch (a.kind) {
    case K::Play: return music_play(c, a.context_uri, a.device_id);
    case K::Pause: return music_pause(c);
    case K::Next: return done(music_api_request(c, "POST", "/me/player/next"));
    case K::Previous: return done(music_api_request(c, "POST", "/me/player/previous"));
    case K::Volume: return music_set_volume(c, a.percent);
    case K::Shuffle: return music_set_shuffle(c, a.on);
    case K::Seek: return music_seek(c, a.position_ms);
    case K::Transfer:
        // The service takes a list of devices, here with one entry. play true starts playback on
        // the new device even if it was paused.
        return done(music_api_request(c, "PUT", "/me/player",
                                      Json{{"device_ids", Json::array({a.device_id.value_or("")})}, {"play", true}}));
    }
    return {};
}

} // namespace ac::music
