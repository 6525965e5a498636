/*
 * Tests the local music bridge over real loopback sockets: raw request bytes go in, and the checks
 * look at the answer and at the requests that reached the scripted fake service. The fixture
 * starts the bridge on a free port range with a clock that tests move by hand, so cache lifetimes
 * are checked without waiting. A test sets its options before start(), because they are handed
 * over when the bridge is run. The last test needs no bridge and checks the parsing of request
 * lines alone.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include <ac/core/json.hpp>
#include <ac/music/bridge.hpp>
#include <ac/music/login.hpp>
#include <vyre/platform/tcp.hpp>

#include "music_fixture.hpp"

using namespace ac::music;
using Reply = ac::music::testing::Reply;
using namespace std::chrono_literals;

namespace {

// Sends raw bytes to 127.0.0.1:port and reads the whole answer.
std::string send_raw(std::uint16_t port, const std::string& request) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return "no connection";
    }
    std::size_t sent = 0;
    while (sent < request.size()) {
        // send may take just part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed connection into an error; without it SIGPIPE would end the whole test process.
        ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        // A bridge that answers and closes early ends the sending, not the helper: whatever it
        // answered is still read below.
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    // The sending side is shut by now, so the bridge sees the end of the input even for an empty
    // request. The answer is complete when the bridge closes its side and recv returns 0.
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

// Without a blank line the whole text comes back, so "no connection" shows up in the failed
// comparison.
std::string body(const std::string& answer) {
    auto p = answer.find("\r\n\r\n");
    return p == std::string::npos ? answer : answer.substr(p + 4);
}
std::string status(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// The first of `count` consecutive loopback ports that are all free now.
std::uint16_t free_range(std::uint16_t count) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        // Port 0 lets the system choose a free port, which then serves as the start of the range
        // to try.
        auto probe = vyre::platform::tcp::listen_loopback(0);
        if (!probe) continue;
        std::uint16_t base = probe->port();
        // Closed first, or the loop below would find its own first port taken.
        probe->close();
        // Keeps base + i inside 16 bits: with ten ports the highest one tried is 65009.
        if (base > 65000) continue;
        bool all = true;
        for (std::uint16_t i = 0; i < count && all; ++i)
            if (!vyre::platform::tcp::listen_loopback(static_cast<std::uint16_t>(base + i))) all = false;
        if (all) return base;
    }
    // 0 means that no range was found in 50 attempts; SetUp stops the test on it.
    return 0;
}

// Holds one client and at most one running bridge. The clock handed to the bridge captures this
// fixture, so the bridge must be stopped before the fixture's members go away; TearDown sees to
// that.
class Bridge : public music_test::MusicTest {
protected:
    // Atomic because the bridge reads the clock on its own thread while the test moves it.
    std::atomic<std::int64_t> shift_ms{0};
    BridgeOptions opts;
    std::optional<MusicBridge> bridge;

    void SetUp() override {
        MusicTest::SetUp();
        connect_with_token();
        // Ten is the number of ports the bridge tries, as
        // AllPortsTakenMeansNoBridgeAndStopEndsTheThread shows by taking all of them.
        opts.first_port = free_range(10);
        ASSERT_NE(opts.first_port, 0);
        opts.action_pause = 0ms;
        // The caches' clock stands still unless the test moves it.
        opts.now = [this, base = Clock::now()] { return base + std::chrono::milliseconds(shift_ms.load()); };
    }
    void TearDown() override {
        if (bridge) stop_music_bridge(*bridge);
    }
    // Can be called again within a test: the earlier bridge is stopped first, which frees its
    // port. A failed ASSERT leaves only this helper, not the test that called it.
    void start() {
        if (bridge) stop_music_bridge(*bridge);
        auto b = run_music_bridge(client, opts);
        ASSERT_TRUE(b) << b.error();
        bridge = std::move(*b);
    }
    std::string get(const std::string& target, const std::string& method = "GET") {
        return send_raw(bridge->port, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
    // Reads the token at the time of the call, so a string kept from before a restart may no
    // longer fit.
    std::string t() const { return "t=" + bridge->token; }
    // Counts exact matches of method and full target, query included.
    std::size_t seen(const std::string& method_target) {
        std::size_t n = 0;
        for (const auto& s : fake.api_seen())
            if (s.method + " " + s.target == method_target) ++n;
        return n;
    }
    std::string last_target() { return fake.api_seen().back().method + " " + fake.api_seen().back().target; }
};

// The state of a connected client with nothing playing. It is compared as text, so key order and
// spacing count too; a volume of -1 stands for unknown.
const char* kNothing =
    R"({"album":"","artists":"","connected":true,"context":"","device":"","duration":0,"error":"","image":"","playing":false,"progress":0,"shuffle":false,"title":"","uri":"","volume":-1})";

} // namespace

TEST_F(Bridge, TokensPathsAndTheExactAnswer) {
    start();
    EXPECT_EQ(bridge->token.size(), 32u);
    EXPECT_GE(bridge->port, opts.first_port);
    // Compared byte for byte, headers included. The body {"error":"bad token"} is 21 characters
    // long, which is the Content-Length.
    const std::string bad =
        "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json\r\nContent-Length: 21\r\nConnection: close\r\n\r\n"
        R"({"error":"bad token"})";
    // Every character of the token as a percent escape, such as %41 for A, to show that the query
    // is decoded before the token is compared.
    std::string escaped;
    for (char c : bridge->token) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
        escaped += hex;
    }
    // The token is checked before the path, so /nowhere without one gets 403, while an unknown
    // path with a good token gets 200 and an error in the body. Of two t values the first counts:
    // wrong then right is refused, right then wrong is accepted. Paths are matched exactly, with
    // case and trailing slash, and /state answers a DELETE as well.
    struct Case {
        std::string request;
        std::string answer; // whole answer, or just "status|body"
    } cases[] = {
        {"GET /nowhere HTTP/1.1\r\n\r\n", bad},
        {"GET /state HTTP/1.1\r\n\r\n", bad},
        {"GET /state?t=wrong&" + t() + " HTTP/1.1\r\n\r\n", bad},
        {"", bad},
        {"GET /state?" + t() + "&t=wrong HTTP/1.1\r\n\r\n", std::string("HTTP/1.1 200 OK|") + kNothing},
        {"GET /state?t=" + escaped + " HTTP/1.1\r\n\r\n", std::string("HTTP/1.1 200 OK|") + kNothing},
        {"GET /state/?" + t() + " HTTP/1.1\r\n\r\n", R"(HTTP/1.1 200 OK|{"error":"unknown path"})"},
        {"GET /State?" + t() + " HTTP/1.1\r\n\r\n", R"(HTTP/1.1 200 OK|{"error":"unknown path"})"},
        {"DELETE\t/state?" + t() + "\r\n", std::string("HTTP/1.1 200 OK|") + kNothing},
        // Only the first 4096 bytes count: a long request still answers, a token past them does not.
        {"GET /state?" + t() + " HTTP/1.1\r\nX-Pad: " + std::string(6000, 'x') + "\r\n\r\n",
         std::string("HTTP/1.1 200 OK|") + kNothing},
        {"GET /state?" + std::string(4090, 'a') + "&" + t() + " HTTP/1.1\r\n\r\n", bad},
    };
    for (const auto& c : cases) {
        auto got = send_raw(bridge->port, c.request);
        // A '|' marks the short form, where only status line and body are compared. The refusal
        // text has none and goes to the full comparison.
        if (c.answer.starts_with("HTTP/1.1 ") && c.answer.find('|') != std::string::npos) {
            EXPECT_EQ(status(got) + "|" + body(got), c.answer) << c.request.substr(0, 80);
        } else {
            EXPECT_EQ(got, c.answer) << c.request.substr(0, 80);
        }
    }
    auto ok = get("/state?" + t());
    EXPECT_TRUE(ok.starts_with("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(body(ok).size()) + "\r\nConnection: close\r\n\r\n"));
}

TEST_F(Bridge, ActionsTable) {
    // The script key leaves out the query that the real request carries. Each action is followed
    // by a state read with this same answer, so the cached values stay the same from row to row.
    fake.script("GET /me/player", {{200, R"({"is_playing":true,"shuffle_state":true,"device":{"name":"PC","volume_percent":5},
        "item":{"name":"T","artists":[{"name":"A"}],"album":{"name":"Al","images":[{"url":"img"}]},"uri":"u","duration_ms":9},
        "progress_ms":3,"context":{"uri":"ctx"}})"}});
    start();
    // A volume of 150 is capped at 100, but 300, -5, abc and a missing value all become 50; a seek
    // without a usable number goes to 0. %2B decodes to a plus sign, which is accepted before a
    // number, up to the largest 64-bit value. The volume steps are 10: from 5, voldown stops at 0
    // and volup gives 15.
    struct Case {
        std::string query;
        std::string request; // what the service is asked, "" for nothing
    } cases[] = {
        {"a=volume&v=150", "PUT /me/player/volume?volume_percent=100"},
        {"a=volume&v=300", "PUT /me/player/volume?volume_percent=50"},
        {"a=volume&v=-5", "PUT /me/player/volume?volume_percent=50"},
        {"a=volume&v=abc", "PUT /me/player/volume?volume_percent=50"},
        {"a=volume", "PUT /me/player/volume?volume_percent=50"},
        {"a=volume&v=%2B20", "PUT /me/player/volume?volume_percent=20"},
        {"a=seek&v=abc", "PUT /me/player/seek?position_ms=0"},
        {"a=seek&v=", "PUT /me/player/seek?position_ms=0"},
        {"a=seek", "PUT /me/player/seek?position_ms=0"},
        {"a=seek&v=%2B18446744073709551615", "PUT /me/player/seek?position_ms=18446744073709551615"},
        {"a=next", "POST /me/player/next"},
        {"a=previous", "POST /me/player/previous"},
        {"a=play", "PUT /me/player/play"},
        {"a=pause", "PUT /me/player/pause"},
        {"a=play_uri&v=vv&uri=spotify%3Aplaylist%3A1", "PUT /me/player/play"},
        // The cached state: playing, shuffle on, volume 5.
        {"a=toggle", "PUT /me/player/pause"},
        {"a=shuffle", "PUT /me/player/shuffle?state=false"},
        {"a=voldown", "PUT /me/player/volume?volume_percent=0"},
        {"a=volup", "PUT /me/player/volume?volume_percent=15"},
    };
    for (const auto& c : cases) {
        auto before = fake.api_seen().size();
        auto got = get("/control?" + t() + "&" + c.query, "POST");
        EXPECT_EQ(status(got), "HTTP/1.1 200 OK") << c.query;
        auto state = Json::parse(body(got));
        EXPECT_EQ(state["error"], "") << c.query;
        EXPECT_EQ(state["title"], "T") << c.query;
        auto seen = fake.api_seen();
        // The clock has not moved, so a cached state would still be fresh. The second request
        // shows that an action reads the state anew all the same.
        ASSERT_EQ(seen.size(), before + 2) << c.query << ": the action and a fresh state read";
        EXPECT_EQ(seen[before].method + " " + seen[before].target, c.request) << c.query;
        EXPECT_EQ(seen[before + 1].target, "/me/player?additional_types=episode") << c.query;
    }
    // Each row makes two requests and play_uri is row 14 counted from 0, so its action sits at 14
    // * 2 = 28. A row added above it, or any request before the loop, shifts this index.
    EXPECT_EQ(fake.api_seen()[28].body, R"({"context_uri":"spotify:playlist:1"})") << "uri wins over v";

    // Without an a parameter the action's name is empty, which is why nothing stands between the
    // backticks. The HTTP status stays 200 and the failure travels in the error field.
    auto unknown = Json::parse(body(get("/control?" + t(), "POST")));
    EXPECT_EQ(unknown["error"], "Spotify error 400: unknown action ``");
    EXPECT_EQ(unknown["title"], "T") << "a fresh state with the action's failure";
    fake.script("PUT /me/player/play", {{404, ""}});
    // Sent as GET, which /control accepts like POST. With neither uri nor v the context is sent as
    // an empty string.
    auto refused = Json::parse(body(get("/control?" + t() + "&a=play_uri")));
    EXPECT_EQ(refused["error"],
              "No Spotify player is active. Open Spotify on this PC or your phone, play something once, then try again.");
    // The last request is the state read, so the action is the one before it.
    EXPECT_EQ(fake.api_seen()[fake.api_seen().size() - 2].body, R"({"context_uri":""})");
}

TEST_F(Bridge, WithoutACachedStateActionsTakeTheirDefaults) {
    // Leaves out shuffle and volume on purpose, so that the last part of the test can cache a
    // state without a volume.
    fake.script("GET /me/player", {{200, R"({"is_playing":false,"device":{"name":"PC"}})"}});
    // With an empty cache the volume counts as 50, so volup asks for 60; shuffle counts as off and
    // playback as stopped, so the actions turn them on.
    struct Case {
        const char* query;
        const char* request;
    } cases[] = {
        {"a=volup", "PUT /me/player/volume?volume_percent=60"},
        {"a=shuffle", "PUT /me/player/shuffle?state=true"},
        {"a=toggle", "PUT /me/player/play"},
    };
    for (const auto& c : cases) {
        start(); // a new bridge has an empty cache
        get("/control?" + t() + "&" + c.query, "POST");
        EXPECT_EQ(fake.api_seen()[fake.api_seen().size() - 2].method + " " + fake.api_seen()[fake.api_seen().size() - 2].target,
                  c.request)
            << c.query;
    }
    // A cached state without a device volume (-1) counts as 50.
    start();
    get("/state?" + t());
    get("/control?" + t() + "&a=voldown", "POST");
    // The /state call filled the cache with volume -1; taken as 50, one step down gives 40.
    EXPECT_EQ(fake.api_seen()[fake.api_seen().size() - 2].target, "/me/player/volume?volume_percent=40");
}

TEST_F(Bridge, StateAndPlaylistCaches) {
    start();
    get("/state?" + t());
    get("/state?" + t());
    EXPECT_EQ(seen("GET /me/player?additional_types=episode"), 1u) << "two reads within 1.5 s";
    // Just past the 1.5 s for which a state is kept, so the next read goes to the service.
    shift_ms = 1600;
    get("/state?" + t());
    EXPECT_EQ(seen("GET /me/player?additional_types=episode"), 2u);

    // The replies are used in order: the first playlist request fails, the second succeeds.
    fake.script("GET /me/playlists", {{500, R"({"error":{"message":"down"}})"},
                                      {200, R"({"items":[{"name":"N","uri":"U","tracks":{"total":3},"id":"i","owner":{"id":"o"}}]})"}});
    auto failed = body(get("/playlists?" + t()));
    EXPECT_EQ(failed, R"({"error":"Spotify error 500: down","items":[]})");
    // The failure was cached at 1600 ms. After 119 s it is still served, and 2 s later, at 121 s,
    // the list is fetched again, so the lifetime lies between those two.
    shift_ms += 119'000;
    EXPECT_EQ(body(get("/playlists?" + t())), failed) << "a failure is cached too";
    EXPECT_EQ(seen("GET /me/playlists?limit=50&offset=0"), 1u);
    shift_ms += 2'000;
    // The bridge gives out only these four fields, without id and owner, and a missing image
    // becomes an empty string.
    EXPECT_EQ(body(get("/playlists?" + t())), R"({"items":[{"image":"","name":"N","tracks":3,"uri":"U"}]})");

    // A logout while the bridge runs: the bridge goes on and tells.
    music_logout(*client);
    // The failed action is reported inside a normal state answer, with connected now false.
    auto s = Json::parse(body(get("/control?" + t() + "&a=pause", "POST")));
    EXPECT_EQ(s["connected"], false);
    EXPECT_EQ(s["error"], "Spotify is not connected.");
}

TEST_F(Bridge, AllPortsTakenMeansNoBridgeAndStopEndsTheThread) {
    std::vector<vyre::platform::tcp::Listener> taken;
    // Takes the whole range the bridge may use, so it has nowhere left to listen.
    for (std::uint16_t i = 0; i < 10; ++i) {
        auto l = vyre::platform::tcp::listen_loopback(static_cast<std::uint16_t>(opts.first_port + i));
        ASSERT_TRUE(l);
        taken.push_back(std::move(*l));
    }
    auto none = run_music_bridge(client, opts);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "no free port");
    // Frees just the highest port, so the bridge has to get past nine taken ones to reach it.
    taken.pop_back();
    auto last = run_music_bridge(client, opts);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->port, opts.first_port + 9) << "the first port that binds";
    stop_music_bridge(*last); // returns once the thread has ended
    // Listening on the same port again works only if the stopped bridge has let go of it.
    EXPECT_TRUE(vyre::platform::tcp::listen_loopback(static_cast<std::uint16_t>(opts.first_port + 9))) << "closed";
}

// Clients that connect and send nothing, or send their first line a byte at a time, hold one
// connection each until the first-line deadline, never the bridge: another client is answered
// while they wait.
TEST_F(Bridge, IdleAndSlowClientsDoNotHoldTheBridge) {
    // Long enough that the deadline cannot end the idle connections during the first half of the
    // test.
    opts.first_line_within = 30s;
    start();
    // Returns an open socket that the caller has to close.
    auto connect_raw = [&] {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(bridge->port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return fd;
    };
    std::vector<int> idle;
    // Leaves two of the kBridgeClients places free for the request below. Written as i + 2 because
    // kBridgeClients - 2 would wrap around if the unsigned constant were below 2.
    for (std::size_t i = 0; i + 2 < kBridgeClients; ++i) idle.push_back(connect_raw());
    EXPECT_EQ(status(get("/state?" + t())), "HTTP/1.1 200 OK");
    // The idle ones are still waiting, unanswered.
    for (int fd : idle) {
        char c;
        // MSG_DONTWAIT makes recv return at once. -1 with EAGAIN means open but silent; 0 would
        // mean that the bridge had closed the connection.
        EXPECT_EQ(::recv(fd, &c, 1, MSG_DONTWAIT), -1);
        EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
    }
    for (int fd : idle) ::close(fd);

    // One deadline for the whole first line: a client that keeps sending, a byte at a time, is cut
    // off at it and refused as a request without its token.
    stop_music_bridge(*bridge);
    // Emptied so that start() does not stop the same bridge a second time.
    bridge.reset();
    // At one byte per 100 ms only the first few bytes arrive in time. The full line has 56 bytes
    // and would take over 5 s, so a deadline that began again with each byte would let it through.
    opts.first_line_within = 300ms;
    start();
    int slow = connect_raw();
    // Shared by both threads: it tells the sender to give up as soon as the answer is in.
    std::atomic<bool> answered{false};
    std::thread trickle([&] {
        const std::string line = "GET /state?" + t() + " HTTP/1.1\r\n";
        for (std::size_t i = 0; i < line.size() && !answered; ++i) {
            (void)::send(slow, line.data() + i, 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(100ms);
        }
    });
    std::string answer;
    char buf[512];
    // Reads while the other thread is still sending, and ends when the bridge closes the
    // connection.
    for (ssize_t n; (n = ::recv(slow, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
    // Set before the join, which would otherwise wait for the rest of the line. The socket is
    // closed after the join because the sender uses it until then.
    answered = true;
    trickle.join();
    ::close(slow);
    EXPECT_EQ(status(answer), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(body(answer), R"({"error":"bad token"})");
}

TEST(BridgeTarget, RequestLines) {
    // Words are split at runs of white space, Unicode kinds included: E3 80 80 is the ideographic
    // space and C2 A0 the no-break space. A missing target becomes "/". Only the first question
    // mark separates path and query, so /a?b?c has the query b?c. A byte that is not UTF-8 turns
    // into the replacement character, EF BF BD.
    struct Case {
        std::string request;
        std::string path, query;
    } cases[] = {
        {"GET /state?t=1 HTTP/1.1\r\n", "/state", "t=1"},
        {"GET", "/", ""},
        {"", "/", ""},
        {"GET\xE3\x80\x80/control?a=b\xC2\xA0HTTP", "/control", "a=b"},
        {"  GET   /a?b?c  ", "/a", "b?c"},
        {"GET /x\xff HTTP/1.1", "/x\xEF\xBF\xBD", ""},
    };
    for (const auto& c : cases) {
        auto t = bridge_target(c.request);
        EXPECT_EQ(t.path, c.path) << c.request;
        EXPECT_EQ(t.query, c.query) << c.request;
    }
}
