#pragma once
// The music page's commands over the shared music client: the account (client id, login with its
// cancel, logout, what is stored) and the playback (state, devices, playlists, one action).
#include <atomic>
#include <memory>
#include <vector>

#include "ac/music/client.hpp"
#include "app/command.hpp"

namespace app::music {

// One login while it runs; spotify_cancel_login raises the mark of every login waiting then.
struct LoginRun {
    std::atomic<bool> cancel{false};
    std::atomic<bool> finished{false};
};

// The music feature's record in the shared state.
struct MusicState {
    // The one music client of the process, made on first use from spotify.json.
    OnceCell<std::shared_ptr<ac::music::MusicClient>> client;
    Locked<std::vector<std::shared_ptr<LoginRun>>> logins;
};

// The shared client; "unknown path" when the application data folder cannot be had (nothing is
// kept then, so the next call tries again).
std::expected<std::shared_ptr<ac::music::MusicClient>, std::string> music_client(AppState& state);

// The decoder of spotify_control's `action` (empty when it decodes).
std::string check_spotify_action(const Json& v);

Answer handle_spotify_info(Call& call);
Answer handle_spotify_set_client_id(Call& call);
Answer handle_spotify_login(Call& call);
Answer handle_spotify_cancel_login(Call& call);
Answer handle_spotify_logout(Call& call);
Answer handle_spotify_player(Call& call);
Answer handle_spotify_devices(Call& call);
Answer handle_spotify_playlists(Call& call);
Answer handle_spotify_control(Call& call);

} // namespace app::music
