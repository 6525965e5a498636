/*
 * Follows the lobby's server list from JSON text to cached result. Single entries are parsed under
 * lenient rules, lists are collected with unusable entries dropped, and the streaming reader must
 * agree with the tree-based one. Above that, ServerListSource is driven with fake clocks, a fake
 * Steam id and a fake fetch to test its caching, and fetch_lobby_servers talks to two loopback
 * servers to test when the second address is tried.
 */
#include "ac/online/lobby.hpp"
#include "vyre/testing/loopback_server.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace ac::online;
using vyre::testing::LoopbackServer;
using namespace std::chrono_literals;

namespace {

// A value-returning function cannot use ASSERT, so bad JSON records a failure and yields a default
// server, letting the remaining cases run.
LobbyServer entry(const std::string& json) {
    auto v = read_json(json);
    EXPECT_TRUE(v) << json;
    return v ? parse_lobby_server(*v) : LobbyServer{};
}

// Splits a server name: the trimmed text before it becomes display_name, and the digits after it
// become ext_port.
const std::string kInfo = "\xE2\x84\xB9"; // the information sign

TEST(LobbyEntry, ReadingRules) {
    struct Case {
        std::string json;
        std::function<void(const LobbyServer&)> check;
    };
    // Flags accept true, 1 and the words "yes" and "true", ignoring case and surrounding spaces;
    // "on", "2", null and 0 give false.
    const Case cases[] = {
        {R"({"port": " 9600.7 ", "tport": "9600", "cport": 70000, "clients": -3, "maxclients": 4294967297})",
         [](const LobbyServer& s) {
             // Text is trimmed and its fraction cut off, so " 9600.7 " gives 9600.
             EXPECT_EQ(s.port, 9600);
             EXPECT_EQ(s.tport, 9600);
             // A port outside 16 bits becomes 0 instead of wrapping, which would have given 70000
             // - 65536 = 4464.
             EXPECT_EQ(s.cport, 0);
             EXPECT_EQ(s.clients, 0u);
             // 4294967297 is 2^32 + 1. Counts wrap where ports turn to 0, yet a negative count
             // still gives 0.
             EXPECT_EQ(s.maxclients, 1u); // low 32 bits
         }},
        {R"({"port": -1, "tport": 1e3, "timeofday": 4294967297, "timeleft": "-1e300", "session": true})",
         [](const LobbyServer& s) {
             EXPECT_EQ(s.port, 0);
             EXPECT_EQ(s.tport, 1000);
             EXPECT_EQ(s.timeofday, 1);
             // A value beyond the 64-bit range stops at the limit, unlike timeofday above, which
             // keeps its low 32 bits.
             EXPECT_EQ(s.timeleft, std::numeric_limits<std::int64_t>::min());
             EXPECT_EQ(s.session, 1);
         }},
        {R"({"pass": "Yes", "timed": 1, "pickup": true, "l": " TRUE "})",
         [](const LobbyServer& s) { EXPECT_TRUE(s.pass && s.timed && s.pickup && s.l); }},
        {R"({"pass": "on", "timed": "2", "pickup": null, "l": 0})",
         [](const LobbyServer& s) { EXPECT_FALSE(s.pass || s.timed || s.pickup || s.l); }},
        {R"({"ip": 12, "name": ["x"], "track": null, "cars": ["a", 1, "b"], "country": "TR"})",
         [](const LobbyServer& s) {
             // A number in a text field is turned into text, but a list there gives an empty
             // string.
             EXPECT_EQ(s.ip, "12");
             EXPECT_EQ(s.name, "");
             // List items are stricter than single fields: the number 1 is dropped, not turned
             // into "1".
             EXPECT_EQ(s.cars, (std::vector<std::string>{"a", "b"}));
             EXPECT_TRUE(s.country.empty());
         }},
        {R"({"sessiontypes": [1, "2", "x", 3.5, " 4", "+5", "-6", 9223372036854775808], "durations": [600, "99999999999"]})",
         [](const LobbyServer& s) {
             // Items must be whole integers: a sign is allowed, but " 4" with its space, 3.5 and
             // 2^63 are dropped, though a single field such as port accepts spaces and fractions.
             EXPECT_EQ(s.sessiontypes, (std::vector<std::int32_t>{1, 2, 5, -6}));
             // Durations are 64-bit, so 99999999999, too large for 32 bits, survives.
             EXPECT_EQ(s.durations, (std::vector<std::int64_t>{600, 99999999999}));
         }},
        {"{\"name\": \"  Drift Club " + kInfo + " 8081\"}",
         [](const LobbyServer& s) {
             EXPECT_EQ(s.display_name, "Drift Club");
             EXPECT_EQ(s.ext_port, 8081);
         }},
        {"{\"name\": \"A" + kInfo + "9600x\"}", [](const LobbyServer& s) { EXPECT_EQ(s.ext_port, 9600); }},
        {"{\"name\": \"A " + kInfo + " port\"}",
         [](const LobbyServer& s) {
             EXPECT_EQ(s.display_name, "A");
             // No digits after the sign means no port. The same holds for 70000, which does not
             // fit 16 bits, whereas an explicit 0 is kept as a value.
             EXPECT_EQ(s.ext_port, std::nullopt);
         }},
        {"{\"name\": \"A " + kInfo + " 70000\"}", [](const LobbyServer& s) { EXPECT_EQ(s.ext_port, std::nullopt); }},
        {"{\"name\": \"A " + kInfo + " 0\"}", [](const LobbyServer& s) { EXPECT_EQ(s.ext_port, 0); }},
        {"{\"name\": \"A " + kInfo + " 1 " + kInfo + " 2\"}", [](const LobbyServer& s) { EXPECT_EQ(s.ext_port, 1); }},
        {"{\"name\": \"\\u00a0Plain 8081\\t\"}",
         [](const LobbyServer& s) {
             // The no-break space and the tab are both trimmed. Without the information sign, a
             // trailing number stays part of the name.
             EXPECT_EQ(s.display_name, "Plain 8081");
             EXPECT_EQ(s.ext_port, std::nullopt);
         }},
        {R"({"track": "csp/2651/../ks_drift "})",
         [](const LobbyServer& s) {
             // The track id is what follows the last "/../", trimmed; the number right after
             // "csp/" is the build.
             EXPECT_EQ(s.track_id, "ks_drift");
             EXPECT_EQ(s.csp_build, 2651u);
         }},
        {R"({"track": "csp/2651/extra/../a/../b"})",
         [](const LobbyServer& s) {
             EXPECT_EQ(s.track_id, "b");
             EXPECT_EQ(s.csp_build, 2651u);
         }},
        {R"({"track": "csp/ks_drift"})",
         [](const LobbyServer& s) {
             // With no "/../" the "csp/" prefix is still removed, but there is no build to read.
             EXPECT_EQ(s.track_id, "ks_drift");
             EXPECT_EQ(s.csp_build, std::nullopt);
         }},
        {R"({"track": "csp/x1/../ks"})", [](const LobbyServer& s) { EXPECT_EQ(s.csp_build, std::nullopt); }},
        {R"({"track": "CSP/2651/../x"})",
         [](const LobbyServer& s) {
             // The prefix is case-sensitive, so an upper-case one leaves the whole text as the id.
             EXPECT_EQ(s.track_id, "CSP/2651/../x");
             EXPECT_EQ(s.csp_build, std::nullopt);
         }},
        {R"({"name": "Touge", "track": "ks", "cars": ["ks_toyota_ae86_drift"]})",
         [](const LobbyServer& s) { EXPECT_TRUE(s.drift); }},
        {R"({"name": "BIG DRIFT", "track": "ks"})", [](const LobbyServer& s) { EXPECT_TRUE(s.drift); }},
        {R"({"name": "\u0130stanbul DR\u0130FT", "track": "ks"})", [](const LobbyServer& s) { EXPECT_FALSE(s.drift); }},
        {R"({"name": "Race", "track": "d", "cars": ["rift"]})", [](const LobbyServer& s) { EXPECT_FALSE(s.drift); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        c.check(entry(c.json));
    }
}

TEST(LobbyEntry, CollectDropsAndSkips) {
    // An entry needs a non-empty ip and a tport other than 0; a missing or unreadable tport ends
    // up as 0 and drops the entry too. Items that are not objects are skipped without failing the
    // list.
    auto list = read_json(R"([
        {"ip": "1.2.3.4", "tport": 9600, "name": "kept"},
        {"ip": "", "tport": 9600},
        {"ip": "1.2.3.4", "tport": 0},
        {"ip": "1.2.3.4"},
        {"ip": "1.2.3.4", "tport": "abc"},
        7, [1], "x", null,
        {"ip": "5.6.7.8", "tport": "9601", "name": "kept too"}
    ])");
    ASSERT_TRUE(list);
    auto servers = collect_lobby_servers(*list);
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(servers[0].name, "kept");
    EXPECT_EQ(servers[1].name, "kept too");
    EXPECT_TRUE(collect_lobby_servers(*read_json("[]")).empty());
}

// A lobby answer is read entry by entry into the server records, never as a whole tree: the same
// servers as the tree would give, within the caps on servers and on each server's lists.
TEST(LobbyEntry, AnswersAreReadWithinTheirCaps) {
    std::string body = "[";
    // Five servers too many, the first of them with 50 cars too many, so both caps are exceeded in
    // one body.
    for (std::size_t k = 0; k < kMaxLobbyServers + 5; ++k) {
        if (k) body += ",";
        body += R"({"ip":"10.0.0.1","tport":9600,"name":"S)" + std::to_string(k) + R"(","extra":{"x":[1,2,3]},"cars":[)";
        const std::size_t cars = k == 0 ? kMaxLobbyListItems + 50 : 2;
        for (std::size_t c = 0; c < cars; ++c) body += (c ? ",\"c" : "\"c") + std::to_string(c) + "\"";
        body += "]}";
    }
    body += "]";
    auto read = read_lobby_body(body);
    ASSERT_TRUE(read.servers) << read.error.value_or("");
    ASSERT_EQ(read.servers->size(), kMaxLobbyServers);
    EXPECT_EQ(read.servers->front().cars.size(), kMaxLobbyListItems);
    EXPECT_EQ(read.servers->front().cars.back(), "c" + std::to_string(kMaxLobbyListItems - 1));
    // The first servers are kept and the surplus is dropped without an error, so the last name is
    // numbered one below the cap.
    EXPECT_EQ(read.servers->back().name, "S" + std::to_string(kMaxLobbyServers - 1));

    // Below the caps the records are those of the whole tree, entry for entry.
    const std::string small = R"([{"ip":"1.2.3.4","tport":9600,"cars":["a",1,"b"],"cars":["c"],"name":"x \u2139 8081"},
        7, {"ip":"","tport":1}, {"ip":"5.6.7.8","tport":"9601","sessiontypes":[1,"2","x"],"pass":"yes"}])";
    auto streamed = read_lobby_body(small);
    ASSERT_TRUE(streamed.servers);
    EXPECT_EQ(*streamed.servers, collect_lobby_servers(*read_json(small)));
    // The repeated "cars" replaces the earlier list and is not appended to it.
    EXPECT_EQ((*streamed.servers)[0].cars, (std::vector<std::string>{"c"}));
}

TEST(LobbyEntry, SerializedFieldsInOrder) {
    LobbyServer s = entry("{\"ip\":\"1.2.3.4\",\"port\":9600,\"tport\":9601,\"cport\":8081,\"name\":\"Drift "
                          "\xE2\x84\xB9 8082\",\"clients\":2,\"maxclients\":20,\"track\":\"csp/2651/../ks\","
                          "\"cars\":[\"a\"],\"timeofday\":-8,\"session\":1,\"sessiontypes\":[1,2],"
                          "\"durations\":[600],\"timeleft\":30,\"country\":[\"TR\",\"x\"],\"pass\":true}");
    // Comparing the dumped text fixes the key order as well as the values: the lobby's own fields
    // first, then those derived from name, track and cars.
    EXPECT_EQ(serialize_lobby_server(s).dump(),
              "{\"ip\":\"1.2.3.4\",\"port\":9600,\"tport\":9601,\"cport\":8081,\"name\":\"Drift \xE2\x84\xB9 "
              "8082\",\"clients\":2,\"maxclients\":20,\"track\":\"csp/2651/../ks\",\"cars\":[\"a\"],"
              "\"timeofday\":-8,\"session\":1,\"sessiontypes\":[1,2],\"durations\":[600],\"timeleft\":30,"
              "\"country\":[\"TR\",\"x\"],\"pass\":true,\"timed\":false,\"pickup\":false,\"l\":false,"
              "\"display_name\":\"Drift\",\"ext_port\":8082,\"track_id\":\"ks\",\"csp_build\":2651,\"drift\":true}");
    EXPECT_EQ(serialize_lobby_server(LobbyServer{}).dump().find("\"ext_port\":null,\"track_id\":\"\",\"csp_build\":null"),
              serialize_lobby_server(LobbyServer{}).dump().find("\"ext_port\""));
}

TEST(LobbyRequest, NumberChangesEvery30SecondsAndRepeatsEvery12Hours) {
    // 1,700,000,000 leaves 36,800 seconds after whole spans of 43,200, and 36,800 / 30 rounds down
    // to 1226.
    EXPECT_EQ(lobby_request_number(1'700'000'000), 1226u);
    EXPECT_EQ(lobby_request_number(0), 0u);
    EXPECT_EQ(lobby_request_number(29), 0u);
    EXPECT_EQ(lobby_request_number(30), 1u);
    EXPECT_EQ(lobby_request_number(43200 + 45), 1u);
}

// A list source with a hand-driven clock and a counting fake fetch.
struct FakeWorld {
    // Starts well above zero, so a test can also turn the clock back.
    std::chrono::steady_clock::time_point mono{std::chrono::hours(1000)};
    std::uint64_t unix = 1'700'000'000;
    // Empty stands for no logged-in Steam user.
    std::optional<std::uint64_t> guid = 76561197960265729ull;
    int fetches = 0;
    bool fail = false;
    ServerListSource source;

    // The callbacks capture this, so a FakeWorld has to stay where it was built; a copy's source
    // would still drive the original.
    FakeWorld() {
        source.monotonic_now = [this] { return mono; };
        source.unix_now = [this] { return unix; };
        source.player_guid = [this] { return guid; };
        source.fetch = [this](std::uint64_t) -> std::expected<std::vector<LobbyServer>, OnlineError> {
            // Counted before the failure check, so failed attempts count as fetches as well.
            ++fetches;
            if (fail) return std::unexpected(OnlineError{LobbyUnreachable{"HTTP 503"}});
            LobbyServer s;
            // The address carries the fetch number, which lets a test tell which fetch a list came
            // from.
            s.ip = "10.0.0." + std::to_string(fetches);
            return std::vector<LobbyServer>{s};
        };
    }
    // Moves both clocks together: the monotonic one decides the age of the list, the Unix one
    // gives fetched_at.
    void wait(std::chrono::seconds d) {
        mono += d;
        unix += static_cast<std::uint64_t>(d.count());
    }
};

TEST(ServerList, CacheKeepsAListForAMinute) {
    FakeWorld w;
    auto first = w.source.list(false);
    ASSERT_TRUE(first);
    EXPECT_EQ(w.fetches, 1);
    EXPECT_EQ(first->fetched_at, 1'700'000'000u);

    // 10 s later, Steam closed meanwhile: the same list, no fetch, no Steam check.
    w.wait(10s);
    w.guid.reset();
    auto again = w.source.list(false);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->servers, first->servers);
    EXPECT_EQ(again->fetched_at, first->fetched_at);
    EXPECT_EQ(w.fetches, 1);

    // A forced call always needs Steam.
    auto forced = w.source.list(true);
    ASSERT_FALSE(forced);
    EXPECT_EQ(fmt_online_error(forced.error()), fmt_online_error(NoSteamUser{}));

    // 60 s after the fetch the list is stale.
    w.guid = 76561197960265729ull;
    // 10 s + 50 s puts the list at exactly 60 s, so the limit itself already counts as stale.
    w.wait(50s);
    auto stale = w.source.list(false);
    ASSERT_TRUE(stale);
    EXPECT_EQ(w.fetches, 2);
    EXPECT_EQ((*stale->servers)[0].ip, "10.0.0.2");
    EXPECT_EQ(stale->fetched_at, 1'700'000'060u);

    // A forced call fetches even with a fresh list.
    ASSERT_TRUE(w.source.list(true));
    EXPECT_EQ(w.fetches, 3);

    // A failed fetch keeps the cache, and a clock that goes back counts as no time.
    w.fail = true;
    auto failed = w.source.list(true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(fmt_online_error(failed.error()), "The Assetto Corsa lobby is not reachable: HTTP 503");
    EXPECT_EQ((*w.source.cached()->servers)[0].ip, "10.0.0.3");
    // The clock now stands 5 s before the last successful fetch. The list counts as fresh, and the
    // count stays at the 4 reached by the failed attempt.
    w.mono -= 5s;
    ASSERT_TRUE(w.source.list(false));
    EXPECT_EQ(w.fetches, 4);
}

// Two fake lobby addresses that count their hits.
class LobbyHostsTest : public ::testing::Test {
protected:
    LoopbackServer main_host, fallback;
    std::atomic<int> main_hits{0}, fallback_hits{0};
    // Read by the handlers at each request, so a test sets them before it calls fetch and may
    // change them between two calls.
    std::string main_body = "[]", fallback_body = "[]";
    int main_status = 200, fallback_status = 200;
    std::string last_query;

    void SetUp() override {
        main_host.server.Get("/lobby.ashx/list", [this](const httplib::Request& req, httplib::Response& res) {
            ++main_hits;
            // Rebuilt from the parsed parameters, so the check covers their values and not their
            // order in the URL.
            last_query = "guid=" + req.get_param_value("guid") + "&r=" + req.get_param_value("r");
            res.status = main_status;
            res.set_content(main_body, "text/plain");
        });
        fallback.server.Get("/lobby.ashx/list", [this](const httplib::Request&, httplib::Response& res) {
            ++fallback_hits;
            res.status = fallback_status;
            res.set_content(fallback_body, "text/plain");
        });
        main_host.start();
        fallback.start();
    }
    // Call it after both servers have started, since it reads their ports.
    LobbyHosts hosts() const {
        return {"127.0.0.1:" + std::to_string(main_host.port()), "127.0.0.1:" + std::to_string(fallback.port())};
    }
    std::expected<std::vector<LobbyServer>, OnlineError> fetch() {
        // The fixed time makes the request number 1226 in each test.
        return fetch_lobby_servers(76561197960265729ull, hosts(), 1'700'000'000);
    }
};

TEST_F(LobbyHostsTest, MainHostAnswers) {
    // White space before the bracket must not make the body look like something other than a list.
    main_body = "\r\n\t[{\"ip\": \"1.2.3.4\", \"tport\": 9600}]";
    auto r = fetch();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), 1u);
    EXPECT_EQ(last_query, "guid=76561197960265729&r=1226");
    EXPECT_EQ(fallback_hits, 0);
}

TEST_F(LobbyHostsTest, HtmlPageFallsBack) {
    // Status 200 is not enough: a body that is not a list sends the query on to the second
    // address.
    main_body = "<html>maintenance</html>";
    fallback_body = R"([{"ip": "5.6.7.8", "tport": 9600}])";
    auto r = fetch();
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[0].ip, "5.6.7.8");
    EXPECT_EQ(main_hits, 1);
    EXPECT_EQ(fallback_hits, 1);
}

TEST_F(LobbyHostsTest, CutListStopsWithoutFallback) {
    // The body opens as a list, so the main host counts as having answered: the parse error is
    // returned and the second address is left alone. Column 34 is the final comma.
    main_body = R"([{"ip": "1.2.3.4", "tport": 9600},)";
    auto r = fetch();
    ASSERT_FALSE(r);
    EXPECT_EQ(fmt_online_error(r.error()),
              "Unexpected answer from the server: EOF while parsing a value at line 1 column 34");
    EXPECT_EQ(fallback_hits, 0);
}

TEST_F(LobbyHostsTest, BothFailingGiveTheLastText) {
    main_status = 500;
    std::string page;
    for (int k = 0; k < 200; ++k) page += "\xC3\xA9"; // 200 characters, 400 bytes
    // The status is still 200, so the page itself becomes the error text, cut to 160 characters.
    // The cut counts characters, not bytes: 320 bytes remain, and no two-byte character is split.
    fallback_body = page;
    auto r = fetch();
    ASSERT_FALSE(r);
    std::string first160;
    for (int k = 0; k < 160; ++k) first160 += "\xC3\xA9";
    EXPECT_EQ(fmt_online_error(r.error()), "The Assetto Corsa lobby is not reachable: " + first160);

    // The main host still answers 500, but its text gives way to that of the address tried last,
    // now a refused connection.
    fallback.stop();
    fallback_body = "";
    r = fetch();
    ASSERT_FALSE(r);
    EXPECT_EQ(fmt_online_error(r.error()),
              "The Assetto Corsa lobby is not reachable: io: Connection refused (os error 111)");
}

TEST_F(LobbyHostsTest, EmptyBodyIsNotAList) {
    // An empty body with status 200 is treated as a failure, not as a lobby without servers, so
    // the second address is asked and its 404 is reported.
    main_body = "";
    fallback_status = 404;
    auto r = fetch();
    ASSERT_FALSE(r);
    EXPECT_EQ(fmt_online_error(r.error()), "The Assetto Corsa lobby is not reachable: HTTP 404");
}

} // namespace
