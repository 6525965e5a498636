// The readers of the music service's answers and of spotify.json: any bytes, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ac/core/json.hpp"
#include "ac/music/client.hpp"
#include "ac/music/player.hpp"
#include "ac/music/web_api.hpp"

// Feeds the same bytes to the readers of raw text first, then, if they parse as JSON, to the
// readers of parsed values.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    using namespace ac::music;
    // The first byte picks a status from 400 to 599: 255 % 200 = 55 gives 455. Empty input has no
    // first byte to read and uses 500.
    int status = size ? 400 + data[0] % 200 : 500;
    (void)web_api_failure(status, text);
    (void)parse_stored(text);
    if (ac::core::json_too_deep(text)) return 0; // the program refuses these before parsing
    // With exceptions off, bad JSON gives a discarded value.
    Json v = Json::parse(text.begin(), text.end(), nullptr, false);
    if (v.is_discarded()) return 0;
    (void)token_failure(status, v);
    (void)access_token_from_response(v);
    auto state = read_player_state(v);
    (void)to_json(state).dump();
    (void)read_spotify_device(v);
    (void)read_spotify_playlist(v);
    (void)pick_image_url(v);
    (void)decode_spotify_action(v);
    // Tries each member as an answer of its own.
    if (v.is_object())
        for (const auto& [k, e] : v.items()) {
            (void)read_player_state(e);
            (void)pick_image_url(e);
            (void)to_json(read_spotify_playlist(e)).dump();
        }
    return 0;
}
