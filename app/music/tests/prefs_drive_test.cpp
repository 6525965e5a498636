/*
 * Checks the stored playlist choices and what a drive does with music, using a command harness, a
 * fake music service and real files. The first fixture sends preference commands and compares both
 * the answers and music.json as exact text, so key order and indentation count. The second builds
 * a game folder, writes login state straight into the shared client, then starts the bridge or the
 * drive's playlist. The bridge's port options outlive a single test, so setup narrows them and
 * teardown puts them back.
 */
#include <thread>

#include <ac/music/client.hpp>
#include <ac/music/music_app.hpp>
#include <ac/music/testing/fake_service.hpp>
#include <vyre/platform/tcp.hpp>

#include "app/music/commands.hpp"
#include "app/music/drive.hpp"
#include "app/music/prefs.hpp"
#include "app/testing/harness.hpp"

using app::testing::Harness;
using app::testing::show;
using namespace std::chrono_literals;
namespace am = ac::music;
namespace fs = std::filesystem;
using vyre::testing::read_text;
using vyre::testing::write_text;

namespace {

fs::path prefs_file() { return vyre::testing::current_home().appdata() / "com.vyre.ridiradaduvode" / "music.json"; }

class MusicPrefsCommands : public ::testing::Test {
protected:
    Harness h;
    std::string set(const std::string& args) { return show(h.call("music_prefs_set", args)); }
};

} // namespace

// The rows run in order on one store, and each successful answer shows all of it. "alpha" is set
// after "zeta" yet comes out first, an absent image comes back as null, an empty id is a valid
// key, and a null playlist removes its entry.
TEST_F(MusicPrefsCommands, SetAndGetTable) {
    EXPECT_EQ(show(h.call("music_prefs_get")), R"(ok:{"car":{},"track":{}})");
    struct Case {
        std::string args;
        std::string answer;
    } cases[] = {
        {R"({"kind":"car","id":"zeta","playlist":{"uri":"u1","name":"One","image":"i1"}})",
         R"(ok:{"car":{"zeta":{"uri":"u1","name":"One","image":"i1"}},"track":{}})"},
        {R"({"kind":"car","id":"alpha","playlist":{"uri":"u2","name":"Two"}})",
         R"(ok:{"car":{"alpha":{"uri":"u2","name":"Two","image":null},"zeta":{"uri":"u1","name":"One","image":"i1"}},"track":{}})"},
        {R"({"kind":"track","id":"","playlist":{"uri":"u3","name":"Three","image":null}})",
         R"(ok:{"car":{"alpha":{"uri":"u2","name":"Two","image":null},"zeta":{"uri":"u1","name":"One","image":"i1"}},"track":{"":{"uri":"u3","name":"Three","image":null}}})"},
        {R"({"kind":"car","id":"zeta","playlist":null})",
         R"(ok:{"car":{"alpha":{"uri":"u2","name":"Two","image":null}},"track":{"":{"uri":"u3","name":"Three","image":null}}})"},
        {R"({"kind":"Car","id":"x","playlist":null})", "error:kind must be car or track"},
        {R"({"kind":"car","id":"x","playlist":{"name":"n"}})",
         "error:invalid args `playlist` for command `music_prefs_set`: missing field `uri`"},
        {R"({"kind":"car","id":"x","playlist":{"uri":"u"}})",
         "error:invalid args `playlist` for command `music_prefs_set`: missing field `name`"},
        {R"({"kind":"car","playlist":null})",
         "error:invalid args `id` for command `music_prefs_set`: command music_prefs_set missing required key id"},
    };
    for (const auto& c : cases) EXPECT_EQ(set(c.args), c.answer) << c.args;
    // The refused rows changed nothing: the file still holds what the fourth row left, with no
    // line feed at its end.
    EXPECT_EQ(read_text(prefs_file()),
              "{\n  \"car\": {\n    \"alpha\": {\n      \"uri\": \"u2\",\n      \"name\": \"Two\",\n      \"image\": null\n"
              "    }\n  },\n  \"track\": {\n    \"\": {\n      \"uri\": \"u3\",\n      \"name\": \"Three\",\n      \"image\": "
              "null\n    }\n  }\n}");

    // Clearing an id without a choice still writes the file.
    fs::remove(prefs_file());
    EXPECT_EQ(set(R"({"kind":"track","id":"none","playlist":null})"), R"(ok:{"car":{},"track":{}})");
    EXPECT_EQ(read_text(prefs_file()), "{\n  \"car\": {},\n  \"track\": {}\n}");
}

TEST_F(MusicPrefsCommands, ADamagedFileIsSetAsideBeforeTheNewChoiceReplacesIt) {
    // This parses as JSON, but car "a" has no name. That one entry discards the whole record: the
    // complete track entry "t" is missing from the answers too.
    const std::string damaged = "{\"car\":{\"a\":{\"uri\":\"u\"}},\"track\":{\"t\":{\"uri\":\"v\",\"name\":\"V\"}}}";
    write_text(prefs_file(), damaged);
    EXPECT_EQ(show(h.call("music_prefs_get")), R"(ok:{"car":{},"track":{}})");
    EXPECT_EQ(set(R"({"kind":"car","id":"b","playlist":{"uri":"w","name":"W"}})"),
              R"(ok:{"car":{"b":{"uri":"w","name":"W","image":null}},"track":{}})");
    bool aside = false;
    // Only the start of the name is fixed, so the folder is searched by prefix; the copy must
    // match the damaged text exactly.
    for (const auto& e : fs::directory_iterator(prefs_file().parent_path()))
        if (e.path().filename().string().starts_with("music.json.damaged-")) {
            aside = true;
            EXPECT_EQ(read_text(e.path()), damaged);
        }
    EXPECT_TRUE(aside);
    // A refused kind leaves the file alone.
    auto before = read_text(prefs_file());
    EXPECT_EQ(set(R"({"kind":"Track","id":"b","playlist":null})"), "error:kind must be car or track");
    EXPECT_EQ(read_text(prefs_file()), before);
}

namespace {

class MusicDrive : public ::testing::Test {
protected:
    am::testing::FakeMusicService fake;
    Harness h;
    fs::path game;

    void SetUp() override {
        fake.start();
        game = app::testing::make_game();
        // Bridges of this test listen on ports of their own.
        auto probe = vyre::platform::tcp::listen_loopback(0);
        ASSERT_TRUE(probe);
        // The system picked this free port for the probe, which closes when SetUp returns and so
        // leaves the number to the bridge. With a count of one, a single occupied port is enough
        // to leave the bridge nowhere to listen.
        app::music::bridge_options().first_port = probe->port();
        app::music::bridge_options().port_count = 1;
    }
    void TearDown() override {
        app::music::bridge_options().first_port = am::kBridgeFirstPort;
        app::music::bridge_options().port_count = am::kBridgePortCount;
    }
    // With these two entries in place the game folder counts as patched; without them
    // start_music_bridge declines.
    void patch() {
        write_text(game / "dwrite.dll", "MZ");
        fs::create_directories(game / "extension");
    }
    // Reaches the logged-in state without the browser: a client id and a sealed refresh token,
    // written under the client's mutex. It acts on the fixture's own harness, so a test using
    // another one must repeat these steps.
    void login() {
        auto client = *app::music::music_client(h.state);
        auto sealed = am::protect_refresh_token("rt-0");
        ASSERT_TRUE(sealed);
        std::lock_guard l(client->mu);
        client->stored.client_id = std::string(32, 'a');
        client->stored.token = *sealed;
    }
    fs::path bridge_json() { return am::music_app_dir(game) / "bridge.json"; }
    // A leftover from an earlier drive, with values that show whether a refused start blanked the
    // file or left it alone.
    void old_bridge_file() { write_text(bridge_json(), R"({"port":43716,"token":"old"})"); }
};

} // namespace

TEST_F(MusicDrive, ABridgeRunsForTheDriveWithALoginAndThePatch) {
    login();
    patch();
    auto stop = app::music::start_music_bridge(h.ctx, game);
    ASSERT_TRUE(stop);
    auto b = nlohmann::json::parse(read_text(bridge_json()));
    std::uint16_t port = b["port"];
    EXPECT_EQ(port, app::music::bridge_options().first_port);
    EXPECT_EQ(b["token"].get<std::string>().size(), 32u);
    EXPECT_EQ(read_text(am::music_app_dir(game) / "manifest.ini"), am::music_app_manifest());
    // A second listener on the same port fails only while the bridge holds it, so the same call
    // after stop() must succeed.
    EXPECT_FALSE(vyre::platform::tcp::listen_loopback(port)) << "the bridge listens";
    stop();
    EXPECT_EQ(read_text(bridge_json()), R"({"port":0,"token":""})");
    EXPECT_TRUE(vyre::platform::tcp::listen_loopback(port)) << "closed after the drive";
}

TEST_F(MusicDrive, NoBridgeWithoutThePatchOrALoginOrAFreePort) {
    // The last column tells two refusals apart. Without a patch or login the old file is
    // overwritten with port 0 and an empty token; when no port is free it keeps its old content.
    struct Case {
        const char* what;
        bool with_login, with_patch, port_taken;
        std::string bridge_file;
    } cases[] = {
        {"without the patch", true, false, false, R"({"port":0,"token":""})"},
        {"without a login", false, true, false, R"({"port":0,"token":""})"},
        {"every port taken", true, true, true, R"({"port":43716,"token":"old"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new harness for each row keeps the login of one row from reaching the next.
        Harness fresh;
        game = app::testing::make_game();
        if (c.with_patch) patch();
        old_bridge_file();
        if (c.with_login) {
            auto client = *app::music::music_client(fresh.state);
            auto sealed = am::protect_refresh_token("rt-0");
            std::lock_guard l(client->mu);
            client->stored.client_id = std::string(32, 'a');
            client->stored.token = *sealed;
        }
        // Declared outside the if so that the listener stays open, and the port occupied, until
        // start_music_bridge has answered.
        std::optional<vyre::platform::tcp::Listener> taken;
        if (c.port_taken) {
            auto l = vyre::platform::tcp::listen_loopback(app::music::bridge_options().first_port);
            ASSERT_TRUE(l);
            taken = std::move(*l);
        }
        EXPECT_FALSE(app::music::start_music_bridge(fresh.ctx, game));
        EXPECT_EQ(read_text(bridge_json()), c.bridge_file);
    }
}

TEST_F(MusicDrive, TheCarsPlaylistBeforeTheTracksOnTheFirstDeviceAfterARefusal) {
    login();
    fake.accept_token("at-valid");
    {
        auto client = *app::music::music_client(h.state);
        std::lock_guard l(client->mu);
        // A token good for another hour, which the fake accepts, lets the play requests go out
        // without a refresh first. The block ends here to release the mutex before the commands
        // run.
        client->access_token = am::AccessToken{"at-valid", am::Clock::now() + 1h};
    }
    ASSERT_TRUE(show(h.call("music_prefs_set", R"({"kind":"car","id":"c1","playlist":{"uri":"spotify:car","name":"C"}})")).starts_with("ok:"));
    ASSERT_TRUE(show(h.call("music_prefs_set", R"({"kind":"track","id":"t1","playlist":{"uri":"spotify:track","name":"T"}})")).starts_with("ok:"));
    auto plays = [&] {
        std::vector<am::testing::Seen> out;
        for (const auto& s : fake.api_seen())
            if (s.target.starts_with("/me/player/play")) out.push_back(s);
        return out;
    };
    // The play request may arrive after start_drive_playlist has returned, so this polls for up to
    // two seconds (200 times 10 ms) and then returns whatever was recorded, even if that is fewer
    // than n.
    auto wait_plays = [&](std::size_t n) {
        for (int i = 0; i < 200 && plays().size() < n; ++i) std::this_thread::sleep_for(10ms);
        return plays();
    };
    struct Case {
        std::string car, track;
        std::vector<std::string> bodies; // empty: nothing is played
    } cases[] = {
        {"c1", "t1", {R"({"context_uri":"spotify:car"})"}},
        {"other", "t1", {R"({"context_uri":"spotify:track"})"}},
        {"other", "other", {}},
    };
    for (const auto& c : cases) {
        auto before = plays().size();
        app::launch::DriftSession s;
        s.car_id = c.car;
        s.track_id = c.track;
        app::music::start_drive_playlist(h.ctx, s);
        auto got = wait_plays(before + c.bodies.size());
        // With nothing expected, wait_plays returns at once; the pause gives an unwanted request
        // time to show up before the count is checked.
        if (c.bodies.empty()) std::this_thread::sleep_for(100ms);
        ASSERT_EQ(plays().size(), before + c.bodies.size()) << c.car;
        for (std::size_t i = 0; i < c.bodies.size(); ++i) EXPECT_EQ(got[before + i].body, c.bodies[i]);
    }

    // The first play is refused with 404, so the code asks for the devices and plays again on the
    // first one listed. The rows above left two plays, so before is 2, the refused request has
    // index 2 and the retry index 3.
    fake.script("PUT /me/player/play", {{404, ""}, {204, ""}});
    fake.script("GET /me/player/devices", {{200, R"({"devices":[{"id":"first"},{"id":"second"}]})"}});
    auto before = plays().size();
    app::launch::DriftSession s;
    s.car_id = "c1";
    app::music::start_drive_playlist(h.ctx, s);
    auto got = wait_plays(before + 2);
    ASSERT_EQ(got.size(), before + 2);
    EXPECT_EQ(got[before + 1].target, "/me/player/play?device_id=first");
    EXPECT_EQ(got[before + 1].body, R"({"context_uri":"spotify:car"})");
}
