/*
 * Gives a drive its music: a bridge that the game reaches through bridge.json, and the playlist
 * chosen for the car or track. Both parts need a connected client and swallow their exceptions, so
 * a drive goes on without music. The caller keeps the function start_music_bridge returns and runs
 * it when the drive ends; the playlist runs on a detached thread and needs no stopping.
 */
#include "app/music/drive.hpp"

#include <memory>
#include <thread>

#include <ac/core/csp/modules.hpp>
#include <ac/music/bridge.hpp>
#include <ac/music/music_app.hpp>

#include "app/crash_log.hpp"
#include "app/music/commands.hpp"
#include "app/music/prefs.hpp"

namespace app::music {

namespace am = ac::music;

ac::music::BridgeOptions& bridge_options() {
    // Made once, on the first call, and handed out by reference, so a change made to it holds for
    // later bridges.
    static ac::music::BridgeOptions options = [] {
        ac::music::BridgeOptions o;
        o.on_thread_start = prepare_thread_for_crash_log;
        return o;
    }();
    return options;
}

std::function<void()> start_music_bridge(Context& ctx, const std::filesystem::path& game_root) {
    try {
        auto client = music_client(ctx.state);
        if (!client) return {};
        // Clears the address, so that one left by an earlier drive is not read by the game.
        if (!am::music_is_connected(**client) || !ac::core::csp_installed(game_root)) {
            (void)am::write_bridge_file(game_root, std::nullopt);
            return {};
        }
        auto bridge = am::run_music_bridge(*client, bridge_options());
        if (!bridge) return {};
        // The bridge has to run first, since its port and token go into the file. If either step
        // here fails it is stopped at once, because the caller gets no function to stop it with.
        auto installed = am::install_music_app(game_root);
        if (installed) installed = am::write_bridge_file(game_root, am::BridgeAddress{bridge->port, bridge->token});
        if (!installed) {
            am::stop_music_bridge(*bridge);
            return {};
        }
        // std::function needs a target that can be copied, so the bridge moves into a shared_ptr
        // and all copies stop the same one.
        auto held = std::make_shared<am::MusicBridge>(std::move(*bridge));
        return [held, game_root] {
            am::stop_music_bridge(*held);
            (void)am::write_bridge_file(game_root, std::nullopt);
        };
    } catch (...) {
        return {};
    }
}

void start_drive_playlist(Context& ctx, const launch::DriftSession& session) {
    try {
        const am::MusicPrefs prefs = load_music_prefs();
        const am::PlaylistRef* choice = nullptr;
        // The car wins: when both have a playlist, the track's is not looked up. choice points
        // into prefs, so prefs must stay alive and unchanged while it is used.
        if (auto it = prefs.car.find(session.car_id); it != prefs.car.end()) choice = &it->second;
        else if (auto tr = prefs.track.find(session.track_id); tr != prefs.track.end()) choice = &tr->second;
        if (!choice) return;
        auto client = music_client(ctx.state);
        if (!client || !am::music_is_connected(**client)) return;
        // The thread can outlive this call, so it takes its own copies of the client pointer and
        // the uri. It also catches for itself: the outer catch does not cover it, and an exception
        // leaving a thread ends the process.
        std::thread([c = *client, uri = choice->uri] {
            prepare_thread_for_crash_log();
            try {
                am::start_session_playlist(*c, uri);
            } catch (...) {
            }
        }).detach();
    } catch (...) {
        // The drive goes on without its playlist.
    }
}

} // namespace app::music
