/*
 * Runs the online commands end to end, with their arguments as JSON text, against web servers on
 * the loopback address. The lobby is replaced through environment variables and the Steam user
 * through files or a registry of the test's own, so neither a real lobby nor a real login is
 * needed. Most tests call the commands inside the test process; the last one starts the devhost
 * program and compares what it prints.
 */
#include "app/online/commands.hpp"
#include "app/testing/child_process.hpp"
#include "app/testing/harness.hpp"
#include "vyre/testing/loopback_server.hpp"
#include "vyre/testing/temp_home.hpp"
#include "vyre_test_paths_extra.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

using app::testing::Harness;
using app::testing::show;
using vyre::testing::LoopbackServer;

// Steam's registry file in the test home, with this logged-in user (or none).
void steam_user(const char* active_user) {
#ifdef _WIN32
    vyre::testing::fake_steam_registry(vyre::testing::make_temp_dir("Steam"), active_user);
    return;
#endif
    std::string text = "\"Registry\"\n{\n\"HKCU\"\n{\n\"Software\"\n{\n\"Valve\"\n{\n\"Steam\"\n{\n";
    // With a null user the whole ActiveProcess block is left out. The user "0" writes the block
    // but stands for nobody being logged in.
    if (active_user) text += "\"ActiveProcess\"\n{\n\"ActiveUser\" \"" + std::string(active_user) + "\"\n}\n";
    text += "}\n}\n}\n}\n}\n";
    vyre::testing::write_text(vyre::testing::current_home().home() / ".steam" / "registry.vdf", text);
}

// A fake lobby on the loopback address that the commands are pointed at.
class FakeLobby {
public:
    LoopbackServer srv;
    // Counted on the server's thread and read by the test, hence atomic.
    std::atomic<int> hits{0};
    std::string last_guid;
    // The second element is no object and must be skipped without losing the first. The server's
    // name ends in an information sign and 8081, from which the list takes its ext_port, leaving
    // "Drift" as the display name.
    std::string body = R"([{"ip": "1.2.3.4", "tport": 9600, "name": "Drift \u2139 8081"}, 5])";

    FakeLobby() {
        srv.server.Get("/lobby.ashx/list", [this](const httplib::Request& req, httplib::Response& res) {
            ++hits;
            last_guid = req.get_param_value("guid");
            res.set_content(body, "application/json");
        });
        // The port is known only once the server runs, so the address is published after the
        // start.
        srv.start();
        vyre::testing::set_env("VYRE_LOBBY_HOST", ("127.0.0.1:" + std::to_string(srv.port())));
        // The fallback points at the loopback address too, so a failed request does not go on to a
        // real lobby.
        vyre::testing::set_env("VYRE_LOBBY_FALLBACK_HOST", "127.0.0.1:1");
    }
    // The variables belong to the whole process and would otherwise send later tests to a server
    // that is gone.
    ~FakeLobby() {
        vyre::testing::unset_env("VYRE_LOBBY_HOST");
        vyre::testing::unset_env("VYRE_LOBBY_FALLBACK_HOST");
    }
};

TEST(OnlineCommands, ListCachesInTheFeatureState) {
    FakeLobby lobby;
    Harness h;
    steam_user("5");
    auto first = h.call("online_list", R"({"force": false})");
    ASSERT_TRUE(first && *first) << show(first);
    // Steam's 64-bit id is the account number added to 76561197960265728, so user 5 gives an id
    // ending in 733.
    EXPECT_EQ(lobby.last_guid, "76561197960265733");
    const auto& servers = (**first)["servers"];
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0]["display_name"], "Drift");
    EXPECT_EQ(servers[0]["ext_port"], 8081);
    // The order of keys in the answer counts as well: "servers" comes first.
    EXPECT_EQ((**first).begin().key(), "servers");

    // Steam gone: the cached list still answers, a forced one needs Steam.
    steam_user("0");
    auto again = h.call("online_list", R"({"force": false})");
    ASSERT_TRUE(again && *again);
    EXPECT_EQ((**again)["fetched_at"], (**first)["fetched_at"]);
    // Still one request after two calls: the second answer came from the cache.
    EXPECT_EQ(lobby.hits, 1);
    EXPECT_EQ(show(h.call("online_list", R"({"force": true})")),
              "error:Steam is not running or no user is logged in, and the server list needs your Steam account.");
    EXPECT_EQ(show(h.call("online_list", R"({"force": "yes"})")),
              "error:invalid args `force` for command `online_list`: invalid type: string \"yes\", expected a boolean");
}

// The addresses carry a port with a path, a blank, nothing at all, and a path with a fragment.
// Each must be refused as an invalid argument, with the text quoted the way JSON writes it.
TEST(OnlineCommands, ServerRefusesAnAddressThatIsNoHost) {
    Harness h;
    for (const char* ip : {"host:1/x?", "a b", "", "1.2.3.4/INFO#"}) {
        std::string args = std::string(R"({"cport": 8081, "ip": )") + app::Json(ip).dump() + "}";
        EXPECT_EQ(show(h.call("online_server", args)),
                  "error:invalid args `ip` for command `online_server`: invalid value: string " + app::Json(ip).dump() +
                      ", expected an IPv4 address or a host name")
            << ip;
    }
}

TEST(OnlineCommands, ServerAnswersWhatArrived) {
    LoopbackServer game;
    game.server.Get("/INFO", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"ip": "8.8.8.8", "tport": 9600, "name": "Touge"})", "application/json");
    });
    game.start();
    Harness h;
    auto r = h.call("online_server", R"({"ip": "127.0.0.1", "cport": )" + std::to_string(game.port()) + "}");
    ASSERT_TRUE(r && *r) << show(r);
    EXPECT_EQ((**r)["info"]["ip"], "127.0.0.1");
    EXPECT_TRUE((**r)["slots"].is_null());
    EXPECT_TRUE((**r)["details"].is_null());
    EXPECT_EQ((**r)["error"], "The server did not answer: HTTP 404");
}

// One bad target fails the whole call, and the error names the argument and the fault. An empty
// list is valid and gives an empty answer.
TEST(OnlineCommands, PingTargetsAreDecodedFirst) {
    Harness h;
    EXPECT_EQ(show(h.call("online_ping", R"({"targets": []})")), "ok:[]");
    struct Case {
        const char* args;
        const char* error;
    } cases[] = {
        {R"({"targets": [{"ip": "1.2.3.4", "port": 9600}]})", "missing field `cport`"},
        {R"({"targets": [{"ip": 5, "port": 9600, "cport": 1}]})", "invalid type: integer `5`, expected a string"},
        {R"({"targets": [{"ip": "x", "port": 70000, "cport": 1}]})", "invalid value: integer `70000`, expected u16"},
        {R"({"targets": ["x"]})", "invalid type: string \"x\", expected struct PingTarget"},
        {R"({"targets": {}})", "invalid type: a map, expected a sequence"},
    };
    for (const Case& c : cases) {
        std::string got = show(h.call("online_ping", c.args));
        EXPECT_EQ(got, std::string("error:invalid args `targets` for command `online_ping`: ") + c.error) << c.args;
    }
    // A target whose address is no host is answered null without a probe; other keys are ignored.
    EXPECT_EQ(show(h.call("online_ping", R"({"targets": [{"ip": "h:1/x", "port": 1, "cport": 1, "name": "x"}]})")),
              "ok:[null]");
}

// Runs the devhost as a child process and returns only its output, so an exit code is not checked.
std::string devhost(std::vector<std::string> args) { return app::testing::run_program(VYRE_DEVHOST_EXE, std::move(args)).out; }

TEST(OnlineCommands, ListThroughTheDevhost) {
    FakeLobby lobby;
    // Replaced before the first request, so the server never hands out the default body here.
    lobby.body = R"([{"ip": "1.2.3.4", "tport": 9600, "cport": 8081, "name": "A", "track": "ks"}])";
    // No Steam user has been written yet, so the forced call must fail, and the error is printed
    // as a JSON object on one line.
    EXPECT_EQ(devhost({"invoke", "online_list", R"({"force":true})"}),
              "{\"error\":\"Steam is not running or no user is logged in, and the server list needs your Steam "
              "account.\"}\n");
#ifdef _WIN32
    // The Steam user of the test's private registry is the test process's own.
    return;
#endif
    steam_user("12");
    // Each invoke is a process of its own with no cached list, so even an unforced call reaches
    // the lobby.
    std::string out = devhost({"invoke", "online_list", R"({"force":false})"});
    // The lobby entry has no "port" key, and the answer gives it as 0.
    EXPECT_TRUE(out.starts_with("{\"ok\":{\"servers\":[{\"ip\":\"1.2.3.4\",\"port\":0,\"tport\":9600,")) << out;
    EXPECT_NE(out.find("\"fetched_at\":"), std::string::npos);
    // The same sum as for user 5: account 12 gives an id ending in 740.
    EXPECT_EQ(lobby.last_guid, "76561197960265740");
}

} // namespace
