/*
 * Runs the spotify_* commands against a fake music service, with an HTTP client playing the
 * browser that returns from the consent page. Commands that must overlap go through start and
 * wait, which need this thread to run the main loop, because the browser is opened from there. The
 * login port goes from free_port into an environment variable, which the login's listener follows,
 * and come_back calls the same port.
 */
#include <future>
#include <thread>

#include <ac/music/client.hpp>
#include <ac/music/login.hpp>
#include <ac/music/testing/fake_service.hpp>
#include <vyre/platform/tcp.hpp>

#include "app/music/commands.hpp"
#include "app/testing/harness.hpp"
#include "vyre/testing/temp_home.hpp"

using app::testing::Harness;
using app::testing::show;
using namespace std::chrono_literals;
namespace am = ac::music;

namespace {

// 32 letters and digits in mixed case, the form that spotify_set_client_id accepts.
const std::string kId = "0123456789abcdefABCDEF0123456789";

// A free loopback port for the login's listener, so that tests may run side by side.
std::uint16_t free_port() {
    // Port 0 lets the system choose. The listener is dropped on return, which leaves the port free
    // for the login; 0 comes back if none could be opened.
    auto l = vyre::platform::tcp::listen_loopback(0);
    return l ? l->port() : 0;
}

class MusicCommands : public ::testing::Test {
protected:
    am::testing::FakeMusicService fake;
    Harness h;
    std::uint16_t port = 0;

    void SetUp() override {
        fake.start();
        port = free_port();
        // Both the listener and the redirect_uri in spotify_info follow this variable.
        vyre::testing::set_env("VYRE_MUSIC_LOGIN_PORT", std::to_string(port));
    }
    // The environment belongs to the whole process, so the port must not leak into other tests.
    void TearDown() override { vyre::testing::unset_env("VYRE_MUSIC_LOGIN_PORT"); }

    // Dereferences without a check, so it needs an application data folder.
    std::shared_ptr<am::MusicClient> client() { return *app::music::music_client(h.state); }

    // Starts a command without waiting; its answer arrives in the future.
    std::future<app::Answer> start(const std::string& name, const std::string& args = "{}") {
        // The callback shares ownership of the promise, which therefore lives until the answer
        // comes, long after start has returned.
        auto p = std::make_shared<std::promise<app::Answer>>();
        auto f = p->get_future();
        h.dispatcher.invoke_text(name, args, [p, this](app::Answer a) {
            // The value goes in before the wake, so the loop finds the future ready when it tests
            // again.
            p->set_value(std::move(a));
            h.main.wake();
        });
        return f;
    }
    // Runs the main loop until the future is ready.
    app::Answer wait(std::future<app::Answer>& f) {
        // Asks without blocking, so tasks posted to the main loop still run, such as the one that
        // opens the browser.
        h.main.run_until([&] { return f.wait_for(0s) == std::future_status::ready; },
                         std::chrono::steady_clock::now() + 20s);
        // get() empties the future, so each one can be waited for once.
        return f.get();
    }
    // Runs the main loop until the window was asked to open the n-th address; that address.
    std::string opened(std::size_t n) {
        // n counts from 1 over the whole test, not per login: the second address opened is
        // opened(2), even if a login in between failed before it got that far. An empty string
        // means that none came in time.
        std::string url;
        h.main.run_until(
            [&] {
                std::size_t seen = 0;
                for (const auto& c : h.window.calls())
                    if (c.starts_with("open ") && ++seen == n) url = c.substr(5);
                // Wakes the loop again while nothing is found, so the list of calls is polled and
                // the loop does not sleep on.
                if (url.empty()) h.main.wake();
                return !url.empty();
            },
            std::chrono::steady_clock::now() + 10s);
        return url;
    }
    // Plays the browser coming back from the consent page.
    int come_back(const std::string& url) {
        // The state value is taken from the address the login opened and sent back as it was,
        // which ties the callback to that login. The result is the HTTP status, or 0 when nothing
        // answered.
        auto q = url.substr(url.find('?') + 1);
        httplib::Client cli("127.0.0.1", port);
        auto r = cli.Get(("/callback?code=c&state=" + am::percent_encode(*am::query_param(q, "state"))).c_str());
        return r ? r->status : 0;
    }
    void connect() {
        // The id goes in with a space on each side and is still accepted.
        ASSERT_EQ(show(h.call("spotify_set_client_id", R"({"clientId":" )" + kId + R"( "})")), "ok:null");
        // Connects without a login, by putting a sealed token and a user straight into the
        // client's record. The token is sealed first because the record holds it in that form.
        auto sealed = am::protect_refresh_token("rt-0");
        ASSERT_TRUE(sealed);
        auto c = client();
        // stored is shared with the commands and is changed under the client's mutex.
        std::lock_guard l(c->mu);
        c->stored.token = *sealed;
        c->stored.user = am::SpotifyUser{"u", "U", std::nullopt};
    }
};

} // namespace

TEST_F(MusicCommands, InfoFollowsTheAccount) {
    // Without the variable the fixed port 43715 shows in redirect_uri.
    vyre::testing::unset_env("VYRE_MUSIC_LOGIN_PORT");
    EXPECT_EQ(show(h.call("spotify_info")),
              R"(ok:{"client_id":null,"redirect_uri":"http://127.0.0.1:43715/callback","dashboard_url":"http://developer.invalid/dashboard","connected":false,"user":null})");
    EXPECT_EQ(show(h.call("spotify_set_client_id", R"({"clientId":"short"})")),
              "error:That doesn't look like a Client ID. It is 32 letters and numbers, shown on your app's page in the "
              "Spotify dashboard.");
    EXPECT_EQ(show(h.call("spotify_set_client_id")),
              "error:invalid args `clientId` for command `spotify_set_client_id`: command spotify_set_client_id "
              "missing required key clientId");
    EXPECT_EQ(show(h.call("spotify_set_client_id", R"({"clientId":")" + kId + R"("})")), "ok:null");
    EXPECT_EQ(show(h.call("spotify_info")),
              R"(ok:{"client_id":")" + kId +
                  R"(","redirect_uri":"http://127.0.0.1:43715/callback","dashboard_url":"http://developer.invalid/dashboard","connected":false,"user":null})");
    // A cancel with no login running is no error.
    EXPECT_EQ(show(h.call("spotify_cancel_login")), "ok:null");
}

TEST_F(MusicCommands, LoginInfoAndLogout) {
    ASSERT_EQ(show(h.call("spotify_set_client_id", R"({"clientId":")" + kId + R"("})")), "ok:null");
    // Scripted before the login starts, because the login asks for the user before it answers.
    // display_name becomes name, and the picture's url becomes image.
    fake.script("GET /me", {{200, R"({"id":"uid","display_name":"Dri","images":[{"url":"pic","width":64}]})"}});
    // A cancel sent before the login does not stop it.
    EXPECT_EQ(show(h.call("spotify_cancel_login")), "ok:null");
    // Started without waiting: the login ends only when the browser comes back, which this thread
    // has to play.
    auto login = start("spotify_login");
    auto url = opened(1);
    ASSERT_TRUE(url.starts_with("http://127.0.0.1:" + std::to_string(fake.srv.port()) + "/authorize?client_id=" + kId))
        << url;
    EXPECT_EQ(come_back(url), 200);
    EXPECT_EQ(show(wait(login)), R"(ok:{"id":"uid","name":"Dri","image":"pic"})");
    EXPECT_EQ(show(h.call("spotify_info")),
              R"(ok:{"client_id":")" + kId + R"(","redirect_uri":"http://127.0.0.1:)" + std::to_string(port) +
                  R"(/callback","dashboard_url":"http://developer.invalid/dashboard","connected":true,"user":{"id":"uid","name":"Dri","image":"pic"}})");
    // Logging out drops the connection and the user but keeps the client id, so the next login
    // need not ask for it.
    EXPECT_EQ(show(h.call("spotify_logout")), "ok:null");
    EXPECT_EQ(show(h.call("spotify_info")),
              R"(ok:{"client_id":")" + kId + R"(","redirect_uri":"http://127.0.0.1:)" + std::to_string(port) +
                  R"(/callback","dashboard_url":"http://developer.invalid/dashboard","connected":false,"user":null})");
}

TEST_F(MusicCommands, ACancelledLoginMakesRoomForTheNextAtOnce) {
    ASSERT_EQ(show(h.call("spotify_set_client_id", R"({"clientId":")" + kId + R"("})")), "ok:null");
    auto first = start("spotify_login");
    // Once an address is opened the first login is under way and has its port, so the next attempt
    // is sure to find it taken.
    opened(1);
    // A second login while the first waits: the port is taken and the first goes on.
    EXPECT_EQ(show(h.call("spotify_login")),
              "error:Port " + std::to_string(port) +
                  " is in use by another program, so the Spotify login can't come back to the launcher. Close that "
                  "program and try again.");
    // Still waiting: the failed second attempt neither ended nor cancelled the first.
    EXPECT_EQ(first.wait_for(0s), std::future_status::timeout);

    EXPECT_EQ(show(h.call("spotify_cancel_login")), "ok:null");
    // Started before the first has been waited for, so it may find that one cancelled but not yet
    // finished; the grace period then covers the time its listener takes to close.
    auto second = start("spotify_login");
    EXPECT_EQ(show(wait(first)), "error:Login cancelled.");
    // Number 2, though this is the third login: the refused one opened no browser.
    auto url = opened(2);
    ASSERT_FALSE(url.empty());
    EXPECT_EQ(come_back(url), 200);
    EXPECT_EQ(show(wait(second)), R"(ok:{"id":"","name":"","image":null})") << "the fake's /me has no body";
}

// Goes through the states in order: no client id, an id without a connection, then connected. Each
// has its own text.
TEST_F(MusicCommands, PlaybackCommandsAnswerJsonOrTheServicesText) {
    EXPECT_EQ(show(h.call("spotify_player")), "error:Enter your Spotify Client ID first.");
    ASSERT_EQ(show(h.call("spotify_set_client_id", R"({"clientId":")" + kId + R"("})")), "ok:null");
    EXPECT_EQ(show(h.call("spotify_devices")), "error:Spotify is not connected.");
    connect();
    EXPECT_EQ(show(h.call("spotify_player")), "ok:null") << "nothing plays";
    // What the service leaves out gets a default: the device's name is empty, active is false,
    // progress is 0 and repeat is "off".
    fake.script("GET /me/player", {{200, R"({"is_playing":true,"item":null,"device":{"id":"d","volume_percent":30}})"}});
    EXPECT_EQ(show(h.call("spotify_player")),
              R"(ok:{"playing":true,"track":null,"progress_ms":0,"shuffle":false,"repeat":"off","device":{"id":"d","name":"","kind":"","active":false,"volume":30},"context_uri":null})");
    EXPECT_EQ(show(h.call("spotify_devices")), "ok:[]");
    // The owner has no display name here, so the owner's id is shown; tracks is the total of 12.
    fake.script("GET /me/playlists", {{200, R"({"items":[{"id":"p","name":"Drift","uri":"spotify:playlist:p","owner":{"id":"o"},"tracks":{"total":12}}]})"}});
    EXPECT_EQ(show(h.call("spotify_playlists")),
              R"(ok:[{"id":"p","name":"Drift","uri":"spotify:playlist:p","image":null,"owner":"o","tracks":12}])");
    // 150 fits the decoder's u8 range of 0 to 255, so it is accepted, and then lowered to 100 in
    // the request. 256 would be refused outright.
    EXPECT_EQ(show(h.call("spotify_control", R"({"action":{"action":"volume","percent":150}})")), "ok:null");
    EXPECT_EQ(fake.api_seen().back().target, "/me/player/volume?volume_percent=100");
    // The reason picks the text shown; the service's own message "x" does not appear.
    fake.script("PUT /me/player/pause", {{403, R"({"error":{"reason":"PREMIUM_REQUIRED","message":"x"}})"}});
    EXPECT_EQ(show(h.call("spotify_control", R"({"action":{"action":"pause"}})")),
              "error:Spotify Premium is needed to control playback.");
}

TEST_F(MusicCommands, ARefusedActionSendsNothing) {
    // Connected first, so that the silence checked at the end comes from the refusals and not from
    // a missing login. connect itself sends the service nothing.
    connect();
    const std::string pre = "error:invalid args `action` for command `spotify_control`: ";
    struct Case {
        const char* args;
        std::string shown;
    } cases[] = {
        {R"({"action":{"action":"volume","percent":256}})", pre + "invalid value: integer `256`, expected u8"},
        {R"({"action":{"action":"volume","percent":-1}})", pre + "invalid value: integer `-1`, expected u8"},
        {R"({"action":{"action":"volume","percent":40.5}})", pre + "invalid type: floating point `40.5`, expected u8"},
        {R"({"action":{"action":"seek","position_ms":-1}})", pre + "invalid value: integer `-1`, expected u64"},
        {R"({"action":{"action":"Pause"}})",
         pre + "unknown variant `Pause`, expected one of `play`, `pause`, `next`, `previous`, `volume`, `shuffle`, `seek`, `transfer`"},
        {R"({"action":{"percent":4}})", pre + "missing field `action`"},
        {R"({"action":"pause"})", pre + "invalid type: string \"pause\", expected internally tagged enum SpotifyAction"},
        {R"({})", pre + "command spotify_control missing required key action"},
    };
    for (const auto& c : cases) EXPECT_EQ(show(h.call("spotify_control", c.args)), c.shown) << c.args;
    // Looked at after all the cases: neither the API nor the token endpoint was asked even once.
    EXPECT_TRUE(fake.api_seen().empty());
    EXPECT_TRUE(fake.token_seen().empty());
}

TEST_F(MusicCommands, WithoutAnApplicationDataFolderTheClientIsNotKept) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows always has its roaming application data folder (a known folder)";
#endif
    // All three are unset, since any one left could still lead to a data folder.
    const char* keys[] = {"APPDATA", "XDG_CONFIG_HOME", "HOME"};
    std::vector<std::pair<std::string, std::string>> saved;
    for (const char* k : keys) {
        // Copied into a string before the variable is unset, as the pointer from getenv may not
        // survive that. Variables that were not set are not saved and stay unset.
        if (const char* v = std::getenv(k)) saved.emplace_back(k, v);
        vyre::testing::unset_env(k);
    }
    EXPECT_EQ(show(h.call("spotify_info")), "error:unknown path");
    EXPECT_EQ(show(h.call("spotify_logout")), "error:unknown path");
    // Put back before the last check, which uses the same harness and so the same state that
    // failed twice above.
    for (const auto& [k, v] : saved) vyre::testing::set_env(k, v);
    EXPECT_TRUE(show(h.call("spotify_info")).starts_with("ok:")) << "the next call tries again";
}
