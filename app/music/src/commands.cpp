/*
 * Answers the spotify_* commands by passing them to the shared music client and turning its
 * results into the app's JSON. Handlers that need the account get the client from music_client
 * first and return its error if there is none; errors of the music library leave as text through
 * failed. Login and cancel run as separate calls and meet in MusicState's list of logins, where a
 * cancel raises marks that the running logins watch.
 */
#include "app/music/commands.hpp"

#include <ac/music/config.hpp>
#include <ac/music/login.hpp>
#include <ac/music/player.hpp>

#include "app/executor.hpp"
#include "app/settings.hpp"

namespace app::music {

namespace am = ac::music;

namespace {

// A cancelled login may still be closing its listener when the next one starts.
constexpr std::chrono::milliseconds kPortGrace{1000};

// Call it only with a result that holds an error; reading error() from one with a value is
// undefined.
template <class T>
Answer failed(const std::expected<T, am::MusicError>& r) {
    return std::unexpected(am::fmt_music_error(r.error()));
}

Json to_app_json(const nlohmann::ordered_json& v) { return Json(v); }

} // namespace

std::expected<std::shared_ptr<am::MusicClient>, std::string> music_client(AppState& state) {
    auto made = state.feature<MusicState>().client.get_or_try_init([]() -> std::optional<std::shared_ptr<am::MusicClient>> {
        auto dir = app_data_dir();
        if (!dir) return std::nullopt;
        return am::init_music_client(*dir);
    });
    // The reason app_data_dir gives is dropped for this fixed text.
    if (!made) return std::unexpected(std::string("unknown path"));
    return *made;
}

// Throws the decoded value away; handle_spotify_control decodes the action again with the same
// function, so the two cannot disagree.
std::string check_spotify_action(const Json& v) {
    auto a = am::decode_spotify_action(am::Json(v));
    return a ? std::string() : a.error();
}

Answer handle_spotify_info(Call& call) {
    auto client = music_client(call.state());
    if (!client) return std::unexpected(client.error());
    auto id = am::music_client_id(**client);
    bool connected = am::music_is_connected(**client);
    auto user = am::music_user(**client);
    // A missing id or user is sent as null instead of being left out, so the object has the same
    // keys in every state.
    Json out = Json::object();
    out["client_id"] = id ? Json(*id) : Json(nullptr);
    out["redirect_uri"] = am::music_redirect_uri();
    out["dashboard_url"] = am::music_developer_base() + "/dashboard";
    out["connected"] = connected;
    out["user"] = user ? to_app_json(am::to_json(*user)) : Json(nullptr);
    return out;
}

Answer handle_spotify_set_client_id(Call& call) {
    auto client = music_client(call.state());
    if (!client) return std::unexpected(client.error());
    auto r = am::music_set_client_id(**client, call.text("clientId"));
    if (!r) return failed(r);
    return Json(nullptr);
}

Answer handle_spotify_login(Call& call) {
    // Listed before the client is even fetched, so a cancel that comes early in the login still
    // reaches it. Shared ownership keeps the mark valid in the list after this call returns.
    auto run = std::make_shared<LoginRun>();
    bool after_cancel = false;
    call.state().feature<MusicState>().logins.with([&](std::vector<std::shared_ptr<LoginRun>>& runs) {
        // With finished runs removed first, a raised mark belongs to a login that was cancelled
        // but has not returned, and that one may still hold the port. Only then does the new login
        // get the 1000 ms of grace. Beside a login that waits uncancelled it gets none, and a
        // taken port is reported.
        std::erase_if(runs, [](const auto& r) { return r->finished.load(); });
        for (const auto& r : runs)
            if (r->cancel.load()) after_cancel = true;
        runs.push_back(run);
    });
    // Marks the run as finished on every way out, the early errors included. Without it the run
    // would stay in the list, and once cancelled would give grace to every later login.
    struct Finish {
        LoginRun& run;
        ~Finish() { run.finished = true; }
    } finish{*run};

    auto client = music_client(call.state());
    if (!client) return std::unexpected(client.error());
    am::LoginOptions options;
    if (after_cancel) options.port_grace = kPortGrace;
    // The browser is opened from the main thread, where the window's opener lives.
    Context& ctx = call.ctx;
    // The posted task runs after this function has returned, so url is copied; ctx is held by
    // reference and must outlive the task.
    auto open = [&ctx](const std::string& url) {
        ctx.exec.main().post([&ctx, url] { ctx.window.open_with_system(url); });
    };
    auto user = am::music_login(**client, run->cancel, open, options);
    if (!user) return failed(user);
    return to_app_json(am::to_json(*user));
}

// Raises the marks and returns without waiting for the logins to end. A login started later has a
// new mark of its own, so an earlier cancel does not touch it. With no login running this does
// nothing.
Answer handle_spotify_cancel_login(Call& call) {
    call.state().feature<MusicState>().logins.with([](std::vector<std::shared_ptr<LoginRun>>& runs) {
        for (const auto& r : runs) r->cancel.exchange(true);
    });
    return Json(nullptr);
}

Answer handle_spotify_logout(Call& call) {
    auto client = music_client(call.state());
    if (!client) return std::unexpected(client.error());
    am::music_logout(**client);
    return Json(nullptr);
}

Answer handle_spotify_player(Call& call) {
    auto client = music_client(call.state());
    if (!client) return std::unexpected(client.error());
    auto state = am::music_player_state(**client);
    if (!state) return failed(state);
    // Two levels: the outer one failed if the request did, the inner one is empty when nothing
    // plays, which is answered with null and not an error.
    if (!*state) return Json(nullptr);
    return to_app_json(am::to_json(**state));
}

Answer handle_spotify_devices(Call& call) {
    auto client = music_client(call.state());
    if (!client) return std::unexpected(client.error());
    auto devices = am::music_list_devices(**client);
    if (!devices) return failed(devices);
    // Starts as an array so that no devices gives [] and not null.
    Json out = Json::array();
    for (const auto& d : *devices) out.push_back(to_app_json(am::to_json(d)));
    return out;
}

Answer handle_spotify_playlists(Call& call) {
    auto client = music_client(call.state());
    if (!client) return std::unexpected(client.error());
    auto lists = am::music_list_playlists(**client);
    if (!lists) return failed(lists);
    Json out = Json::array();
    for (const auto& p : *lists) out.push_back(to_app_json(am::to_json(p)));
    return out;
}

Answer handle_spotify_control(Call& call) {
    // The row's decoder has refused anything that does not decode.
    auto action = am::decode_spotify_action(am::Json(call.arg("action")));
    if (!action) return call.invalid("action", action.error());
    auto client = music_client(call.state());
    if (!client) return std::unexpected(client.error());
    auto r = am::music_control(**client, *action);
    if (!r) return failed(r);
    return Json(nullptr);
}

} // namespace app::music
