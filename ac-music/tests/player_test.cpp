/*
 * Checks how Spotify's answers become player values, how those become JSON for the window, and how
 * a window action becomes a web request. The reading tests need no service: they pass parsed JSON
 * to the readers, which replace odd or missing values with defaults. Decoding an action is strict
 * instead and names the exact mistake. The Playback tests then send decoded actions and list
 * requests through a connected client and look at what the fake service received.
 */
#include <ac/music/player.hpp>

#include "music_fixture.hpp"

using namespace ac::music;
using Reply = ac::music::testing::Reply;
using OJ = nlohmann::ordered_json;

namespace {
class Playback : public music_test::MusicTest {};

// Json::parse throws on malformed text, so the inputs may have odd values but must be valid JSON.
PlayerState read(const char* text) { return read_player_state(Json::parse(text)); }
} // namespace

TEST(PlayerStateReading, LenientTable) {
    PlayerState empty = read("{}");
    EXPECT_EQ(empty, PlayerState{});
    EXPECT_EQ(read("[1,2]"), PlayerState{});
    // A field of the wrong type counts as absent: null for the repeat mode and 12.5 for the
    // progress both leave the default.
    EXPECT_EQ(read(R"({"item":null,"repeat_state":null,"progress_ms":12.5,"context":null})"), PlayerState{});
    EXPECT_FALSE(read(R"({"context":{"uri":5}})").context_uri);

    auto s = read(R"({"is_playing":true,"progress_ms":61000,"shuffle_state":true,"repeat_state":"track",
        "context":{"uri":"spotify:playlist:p"},
        "device":{"id":"d","name":"PC","type":"Computer","is_active":"true","volume_percent":150},
        "item":{"name":"Song","artists":[{"name":"A"},{"x":1},{"name":"B"}],"album":{"name":"Al",
          "images":[{"url":"s","width":300},{"url":"big","width":640},{"url":"t","width":64}]},
          "images":[{"url":"own","width":9999}],"uri":"spotify:track:1","duration_ms":200000}})");
    EXPECT_TRUE(s.playing);
    EXPECT_EQ(s.progress_ms, 61000u);
    EXPECT_TRUE(s.shuffle);
    EXPECT_EQ(s.repeat, "track");
    EXPECT_EQ(s.context_uri, "spotify:playlist:p");
    ASSERT_TRUE(s.device);
    // The text "true" is not a boolean, so the device counts as inactive, and a volume of 150 is
    // capped at 100.
    EXPECT_EQ(*s.device, (SpotifyDevice{"d", "PC", "Computer", false, 100}));
    ASSERT_TRUE(s.track);
    // The artist without a name still takes its place, which gives "A, , B". The picture is the
    // widest one of the album (640); the item's own, though wider, is not considered, because the
    // album has a list.
    EXPECT_EQ(*s.track, (PlayerTrack{"Song", "A, , B", "Al", "big", "spotify:track:1", 200000}));

    // The item's own images are used only when the album has no image list at all. Among equal
    // widths the last entry wins, and entries without a width count as equal. The widest entry is
    // chosen before its address is looked at, so if that one has no url the result is none and not
    // the next best.
    struct ImageCase {
        const char* item;
        std::optional<std::string> image;
    } images[] = {
        {R"({"album":{"name":"x"},"images":[{"url":"own"}]})", "own"},       // album without images
        {R"({"album":{"images":[]},"images":[{"url":"own"}]})", std::nullopt}, // album's empty list wins
        {R"({"album":{"images":[{"url":"a","width":640},{"url":"b","width":640}]}})", "b"},
        {R"({"album":{"images":[{"url":"a"},{"url":"b"},{"url":"c"}]}})", "c"},
        {R"({"album":{"images":[{"width":640},{"url":"b","width":10}]}})", std::nullopt},
        {R"({"album":"flat","images":[{"url":"own"}]})", "own"},
        {R"({})", std::nullopt},
    };
    for (const auto& c : images) {
        auto t = read((std::string(R"({"item":)") + c.item + "}").c_str()).track;
        // Even an empty item object gives a track, so the image can be read in every row.
        ASSERT_TRUE(t);
        EXPECT_EQ(t->image, c.image) << c.item;
    }

    auto episode = read(R"({"item":{"name":"Ep","show":{"name":"The Show"},"images":[{"url":"ep"}],"duration_ms":5}})");
    ASSERT_TRUE(episode.track);
    // An episode has no artists, so the name of its show takes their place.
    EXPECT_EQ(episode.track->artists, "The Show");
    EXPECT_EQ(episode.track->album, "");
    EXPECT_EQ(episode.track->image, "ep");
    EXPECT_EQ(read(R"({"item":{"artists":[]}})").track->artists, "");
    EXPECT_EQ(read(R"({"item":7})").track, PlayerTrack{});
    // A device of null still gives a device with default values, whereas an item of null, further
    // up, gives no track at all.
    EXPECT_EQ(read(R"({"device":null})").device, SpotifyDevice{});
}

TEST(PlayerStateReading, DevicesAndPlaylists) {
    struct DeviceCase {
        const char* json;
        // No value means the volume is unknown, which is not the same as 0. Negative numbers,
        // fractions and null are unknown; whole numbers above 100 become 100.
        std::optional<std::uint8_t> volume;
        bool active;
    } devices[] = {
        {R"({"volume_percent":150,"is_active":true})", 100, true},
        {R"({"volume_percent":-5})", std::nullopt, false},
        {R"({"volume_percent":42.5})", std::nullopt, false},
        {R"({"volume_percent":null,"is_active":"true"})", std::nullopt, false},
        {R"({"volume_percent":0})", 0, false},
    };
    for (const auto& c : devices) {
        auto d = read_spotify_device(Json::parse(c.json));
        EXPECT_EQ(d.volume, c.volume) << c.json;
        EXPECT_EQ(d.active, c.active) << c.json;
    }
    auto p = read_spotify_playlist(Json::parse(
        R"({"id":"i","name":"n","uri":"u","owner":{"display_name":null,"id":"oid"},"images":[],"tracks":{"total":4294967297}})"));
    // The owner falls back to the id because the display name is null. The track count keeps the
    // low 32 bits: 4294967297 is 2^32 + 1 and reads as 1.
    EXPECT_EQ(p, (SpotifyPlaylist{"i", "n", "u", "oid", std::nullopt, 1}));
    EXPECT_EQ(read_spotify_playlist(Json::parse(R"({"owner":{"display_name":"Me","id":"x"},"tracks":{"total":-1}})")).owner, "Me");
    EXPECT_EQ(read_spotify_playlist(Json::parse("5")), SpotifyPlaylist{});
}

// Compares the dumped text and not parsed values, so the order of the keys is checked too.
// Optional fields without a value are written as null and not left out.
TEST(PlayerStateReading, WindowJsonKeepsTheKeyOrder) {
    PlayerState s;
    EXPECT_EQ(to_json(s).dump(),
              R"({"playing":false,"track":null,"progress_ms":0,"shuffle":false,"repeat":"off","device":null,"context_uri":null})");
    s.track = PlayerTrack{"n", "a", "al", std::nullopt, "u", 7};
    s.device = SpotifyDevice{"d", "PC", "Computer", true, std::nullopt};
    EXPECT_EQ(to_json(s).dump(),
              R"({"playing":false,"track":{"name":"n","artists":"a","album":"al","image":null,"uri":"u","duration_ms":7},)"
              R"("progress_ms":0,"shuffle":false,"repeat":"off","device":{"id":"d","name":"PC","kind":"Computer","active":true,"volume":null},"context_uri":null})");
    // The image comes before the owner in the output, although the struct takes them the other way
    // round.
    EXPECT_EQ(to_json(SpotifyPlaylist{"i", "n", "u", "o", "img", 3}).dump(),
              R"({"id":"i","name":"n","uri":"u","image":"img","owner":"o","tracks":3})");
    EXPECT_EQ(to_json(SpotifyUser{"i", "n", std::nullopt}).dump(), R"({"id":"i","name":"n","image":null})");
}

// Decoding checks types and number ranges but not meaning: a percent of 255 passes because it fits
// a u8, and 256 does not. Fields an action doesn't use are ignored, as in the pause row. An
// explicit null counts as absent for play's optional fields but is a type error for transfer's
// required device_id.
TEST(SpotifyActions, DecodeTable) {
    using K = SpotifyAction::Kind;
    struct Case {
        const char* json;
        std::optional<K> kind;
        std::string error;
    } cases[] = {
        {R"({"action":"pause","percent":40})", K::Pause, ""},
        {R"({"action":"next"})", K::Next, ""},
        {R"({"action":"previous"})", K::Previous, ""},
        {R"({"action":"play"})", K::Play, ""},
        {R"({"action":"play","context_uri":null,"device_id":null})", K::Play, ""},
        {R"({"action":"volume","percent":255})", K::Volume, ""},
        {R"({"action":"volume","percent":256})", std::nullopt, "invalid value: integer `256`, expected u8"},
        {R"({"action":"volume","percent":-1})", std::nullopt, "invalid value: integer `-1`, expected u8"},
        {R"({"action":"volume","percent":40.5})", std::nullopt, "invalid type: floating point `40.5`, expected u8"},
        {R"({"action":"volume","percent":"40"})", std::nullopt, "invalid type: string \"40\", expected u8"},
        {R"({"action":"volume"})", std::nullopt, "missing field `percent`"},
        {R"({"action":"seek","position_ms":0})", K::Seek, ""},
        {R"({"action":"seek","position_ms":-3})", std::nullopt, "invalid value: integer `-3`, expected u64"},
        {R"({"action":"shuffle","on":true})", K::Shuffle, ""},
        {R"({"action":"shuffle","on":1})", std::nullopt, "invalid type: integer `1`, expected a boolean"},
        {R"({"action":"transfer","device_id":"d"})", K::Transfer, ""},
        {R"({"action":"transfer","device_id":null})", std::nullopt, "invalid type: null, expected a string"},
        {R"({"action":"transfer"})", std::nullopt, "missing field `device_id`"},
        {R"({"action":"Pause"})", std::nullopt,
         "unknown variant `Pause`, expected one of `play`, `pause`, `next`, `previous`, `volume`, `shuffle`, `seek`, `transfer`"},
        {R"({"percent":3})", std::nullopt, "missing field `action`"},
        {R"("pause")", std::nullopt, "invalid type: string \"pause\", expected internally tagged enum SpotifyAction"},
        {R"({"action":"play","device_id":5})", std::nullopt, "invalid type: integer `5`, expected a string"},
    };
    for (const auto& c : cases) {
        auto a = decode_spotify_action(Json::parse(c.json));
        // Has to stop the test on a mismatch, because the branches below read either the value or
        // the error, and only one of them exists.
        ASSERT_EQ(a.has_value(), c.kind.has_value()) << c.json;
        if (a) {
            EXPECT_EQ(a->kind, *c.kind) << c.json;
        } else {
            EXPECT_EQ(a.error(), c.error) << c.json;
        }
    }
    auto v = decode_spotify_action(Json::parse(R"({"action":"volume","percent":150})"));
    ASSERT_TRUE(v);
    // The value is kept at 150 here; the limit of 100 is applied only when the request is built.
    EXPECT_EQ(v->percent, 150);
}

TEST_F(Playback, EachActionSendsItsOneRequest) {
    // Stores an access token the fake already accepts, so no action needs to fetch one first.
    connect_with_token();
    // The rows show where each argument goes: a device id for play into the query,
    // percent-encoded, but a context and a transfer target into a JSON body. The seek row uses
    // 2^64 - 1, the largest u64, which would lose digits if it passed through a double or a signed
    // number.
    struct Case {
        const char* action;
        const char* method;
        const char* target;
        const char* body;
    } cases[] = {
        {R"({"action":"play"})", "PUT", "/me/player/play", ""},
        {R"({"action":"play","device_id":"ab cd"})", "PUT", "/me/player/play?device_id=ab%20cd", ""},
        {R"({"action":"play","context_uri":"spotify:album:1"})", "PUT", "/me/player/play", R"({"context_uri":"spotify:album:1"})"},
        {R"({"action":"pause"})", "PUT", "/me/player/pause", ""},
        {R"({"action":"next"})", "POST", "/me/player/next", ""},
        {R"({"action":"previous"})", "POST", "/me/player/previous", ""},
        {R"({"action":"volume","percent":150})", "PUT", "/me/player/volume?volume_percent=100", ""},
        {R"({"action":"volume","percent":40})", "PUT", "/me/player/volume?volume_percent=40", ""},
        {R"({"action":"shuffle","on":false})", "PUT", "/me/player/shuffle?state=false", ""},
        {R"({"action":"seek","position_ms":18446744073709551615})", "PUT", "/me/player/seek?position_ms=18446744073709551615", ""},
        {R"({"action":"transfer","device_id":"dev"})", "PUT", "/me/player", R"({"device_ids":["dev"],"play":true})"},
    };
    for (const auto& c : cases) {
        auto a = decode_spotify_action(Json::parse(c.action));
        ASSERT_TRUE(a) << c.action;
        ASSERT_TRUE(music_control(*client, *a)) << c.action;
        auto seen = fake.api_seen().back();
        EXPECT_EQ(seen.method, c.method) << c.action;
        EXPECT_EQ(seen.target, c.target) << c.action;
        EXPECT_EQ(seen.body, c.body) << c.action;
    }
    // Together with the checks in the loop, the total shows that no action sent a second request.
    EXPECT_EQ(fake.api_seen().size(), std::size(cases));
}

TEST_F(Playback, StateDevicesAndPlaylistPages) {
    connect_with_token();
    auto none = music_player_state(*client);
    ASSERT_TRUE(none);
    // An empty optional says that nothing plays. The answer "{}" below is different: there is a
    // state, with every field at its default.
    EXPECT_FALSE(*none) << "204: nothing plays";
    EXPECT_EQ(fake.api_seen().back().target, "/me/player?additional_types=episode");
    fake.script("GET /me/player", {{200, "{}"}});
    auto empty = music_player_state(*client);
    ASSERT_TRUE(empty && *empty);
    EXPECT_EQ(**empty, PlayerState{});

    // Two answers for two calls: a list in which the entry 7 is no object and becomes a default
    // device, then an object in place of the list, which gives no devices and no error.
    fake.script("GET /me/player/devices", {{200, R"({"devices":[{"id":"a","type":"Smartphone"},7]})"}, {200, R"({"devices":{}})"}});
    auto devices = music_list_devices(*client);
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->size(), 2u);
    EXPECT_EQ((*devices)[0].kind, "Smartphone");
    EXPECT_EQ((*devices)[1], SpotifyDevice{});
    EXPECT_TRUE(music_list_devices(*client)->empty());

    // Builds a page of n entries with the ids 0 to n - 1; with_null turns the first into null but
    // leaves the length at n.
    auto page = [](int n, bool with_null = false) {
        Json items = Json::array();
        for (int i = 0; i < n; ++i) items.push_back(with_null && i == 0 ? Json(nullptr) : Json{{"id", std::to_string(i)}});
        return Reply{200, Json{{"items", items}}.dump()};
    };
    // A page with fewer than 50 entries is the last one, and after four pages the reading stops in
    // any case, so five full pages give 200 entries. Null entries are dropped from the result but
    // count towards the page's length: 50 with one null gives 49 and still leads to a second
    // request, and 49 + 3 makes 52.
    struct Case {
        std::vector<Reply> pages;
        std::size_t requests;
        std::size_t entries;
    } cases[] = {
        {{page(50), page(50), page(10)}, 3, 110},
        {{page(50), page(50), page(50), page(50), page(50)}, 4, 200},
        {{page(50, true), page(3)}, 2, 52},
        {{page(0)}, 1, 0},
        {{Reply{200, R"({"items":"no"})"}}, 1, 0},
    };
    for (const auto& c : cases) {
        // The second row leaves its fifth page unread, so the following row gets its expected
        // counts only because a new script replaces the old one.
        fake.script("GET /me/playlists", c.pages);
        // The number of requests so far is also the index of the first one this row will send.
        auto before = fake.api_seen().size();
        auto lists = music_list_playlists(*client);
        ASSERT_TRUE(lists);
        auto seen = fake.api_seen();
        EXPECT_EQ(seen.size() - before, c.requests);
        EXPECT_EQ(lists->size(), c.entries);
        EXPECT_EQ(seen[before].target, "/me/playlists?limit=50&offset=0");
        if (c.requests > 1) {
            EXPECT_EQ(seen[before + 1].target, "/me/playlists?limit=50&offset=50");
        }
    }
    // A failure on a later page fails the whole call: the 50 entries already read are not returned
    // as if they were the full list.
    fake.script("GET /me/playlists", {page(50), Reply{500, ""}});
    auto failed = music_list_playlists(*client);
    ASSERT_FALSE(failed);
    EXPECT_EQ(fmt_music_error(failed.error()), "Spotify error 500: request failed");
}
