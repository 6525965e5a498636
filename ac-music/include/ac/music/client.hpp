#pragma once
// The player's Spotify account and the one road to the music service.
//
// `MusicClient` is shared by every user of the music service in the process (commands, the bridge,
// the playlist starter). Its lock guards the stored credentials and the access token together and
// is held only to read or replace them: never during a request, a key lookup or a file write.
//
// `spotify.json` in the application data folder keeps the client id, the refresh token (sealed for
// the current user, written as lower-case hex) and the logged-in user. The plain refresh token and
// the access token are never written, logged or shown.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <vyre/platform/http.hpp>
#include <vyre/platform/protect.hpp>

#include "ac/music/error.hpp"

namespace ac::music {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

struct SpotifyUser {
    std::string id;
    std::string name;
    std::optional<std::string> image;
    bool operator==(const SpotifyUser&) const = default;
};

// The contents of spotify.json.
struct Stored {
    std::optional<std::string> client_id;
    std::optional<std::string> token; // the sealed refresh token as hex
    std::optional<SpotifyUser> user;
    bool operator==(const Stored&) const = default;
};

struct AccessToken {
    std::string token;
    Clock::time_point expires_at; // reused while the clock is before this
};

namespace detail {
struct Renewal;
}

struct MusicClient {
    explicit MusicClient(std::filesystem::path dir) : data_dir(std::move(dir)) {}
    MusicClient(const MusicClient&) = delete;
    MusicClient& operator=(const MusicClient&) = delete;

    const std::filesystem::path data_dir;

    mutable std::mutex mu; // guards every field below
    Stored stored;
    std::optional<AccessToken> access_token;
    // Bumped by every logout, change of client id and login: an exchange that began before one of
    // these stores nothing when it ends.
    std::uint64_t generation = 0;
    // spotify.json was there but did not load: it is set aside before the next save.
    bool file_unloaded = false;
    // The renewal under way; callers that find the token due wait for it.
    std::shared_ptr<detail::Renewal> renewal;

    std::mutex save_mu; // one save at a time, each writing the credentials as they are then
};

// ---- Account store ------------------------------------------------------------------------------

std::filesystem::path music_credentials_file(const MusicClient& client);
std::shared_ptr<MusicClient> load_music_client(const std::filesystem::path& data_dir);
inline std::shared_ptr<MusicClient> init_music_client(const std::filesystem::path& data_dir) {
    return load_music_client(data_dir);
}
// Reads the text of spotify.json; none when it is not a valid credentials file.
std::optional<Stored> parse_stored(std::string_view text);
// The file's text: two-space indent, keys in the order client_id, token, user, no final newline.
std::string serialize_stored(const Stored& stored);
// Writes the credentials as they are now (mode 0600); failures are dropped.
void save_music_credentials(MusicClient& client);

// Where the key that seals refresh tokens lives.
vyre::platform::UserKey music_user_key();
// The sealed token as lower-case hex, or the reason it could not be sealed.
std::expected<std::string, std::string> protect_refresh_token(std::string_view plain);
std::optional<std::string> unprotect_refresh_token(std::string_view hex);

std::expected<void, MusicError> music_set_client_id(MusicClient& client, std::string_view entered);
std::optional<std::string> music_client_id(const MusicClient& client);
bool music_is_connected(const MusicClient& client);
std::optional<SpotifyUser> music_user(const MusicClient& client);
void music_logout(MusicClient& client);

// ---- Requests -----------------------------------------------------------------------------------

// A request with the music service's user agent and the 15-second limit for the whole call.
vyre::platform::http::Request music_agent(std::string url);

// One Web API call: "GET", "PUT", "POST", anything else as DELETE; `path` begins with "/" and
// carries its query. Renews the access token when it is absent, due or refused with 401 (once).
// Answers the JSON of a 2xx answer, none when it is empty or not JSON.
std::expected<std::optional<Json>, MusicError> music_api_request(MusicClient& client, std::string_view method,
                                                                 std::string_view path,
                                                                 const std::optional<Json>& body = std::nullopt);

// POST of a form to the accounts service's token endpoint; the answer's JSON (null when not JSON).
std::expected<Json, MusicError> music_token_request(std::string_view form);

std::optional<AccessToken> access_token_from_response(const Json& answer, Clock::time_point now = Clock::now());

// The error of a failed Web API answer (a status outside 2xx, or a second 401) with its body text.
MusicError web_api_failure(int status, std::string_view body);
// The error of a failed token answer with its body's JSON (null when not JSON).
MusicError token_failure(int status, const Json& answer);

std::string percent_encode(std::string_view text);
std::string music_form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

} // namespace ac::music
