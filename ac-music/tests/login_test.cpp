/*
 * Checks the Spotify login in two layers: its pieces (random strings, query parsing, pages,
 * callback answers) by tables, then whole logins over real loopback sockets against a fake
 * service. In most of the whole logins start() runs music_login on its own thread, whose two
 * callbacks hand the port and the authorize URL to the test through promises. The test then plays
 * the browser on that port and reads the outcome from the future. A promise can be set once, so a
 * test that runs several logins through start() renews both before each one.
 */
#include <ac/music/config.hpp>
#include <ac/music/login.hpp>

#include <future>
#include <thread>

#include "music_fixture.hpp"

using namespace ac::music;
using music_test::kClientId;
using Reply = ac::music::testing::Reply;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Covers the random strings and the PKCE challenge derived from them. The lengths include 1 and
// 500 so that neither a very short nor a long request comes back cut or padded.
TEST(LoginPieces, VerifierStateAndChallenge) {
    for (std::size_t n : {1u, 24u, 64u, 500u}) {
        auto s = random_url_safe_string(n);
        EXPECT_EQ(s.size(), n);
        EXPECT_EQ(s.find_first_not_of(kUrlSafeAlphabet), std::string::npos) << s;
    }
    // Two fair draws of 64 characters practically never match, so equal strings mean a generator
    // that repeats itself.
    EXPECT_NE(random_url_safe_string(64), random_url_safe_string(64));
    // RFC 7636 lets a verifier hold 52 letters, 10 digits and the four marks - . _ ~, which makes
    // 66.
    EXPECT_EQ(kUrlSafeAlphabet.size(), 66u);
    // RFC 7636, appendix B.
    EXPECT_EQ(pkce_code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    auto c = pkce_code_challenge(random_url_safe_string(64));
    // A SHA-256 digest has 32 bytes, or 256 bits. At 6 bits a character that takes 43 characters,
    // and base64 padding would add a 44th, '=', which PKCE leaves out.
    EXPECT_EQ(c.size(), 43u);
    EXPECT_EQ(c.find('='), std::string::npos);
}

// The rows fix the parsing order: the query is split at '&', each part at its first '=', and only
// then are name and value decoded. So "state=1=2" gives "1=2", and "a%3Db=c" has the name "a=b".
// The first match wins, names are case-sensitive, '+' is a space, a broken escape such as "%zz"
// stays as written, and a byte that is not UTF-8 becomes U+FFFD.
TEST(LoginPieces, QueryParameters) {
    struct Case {
        const char* query;
        const char* name;
        // nullopt means the name does not occur. A name without a value, as in "state" or
        // "state=", gives an empty string instead.
        std::optional<std::string> value;
    } cases[] = {
        {"code=abc&state=xyz", "state", "xyz"},
        {"code=first&code=second", "code", "first"},
        {"st%61te=%41b%2d", "state", "Ab-"},
        {"state=a+b%20c", "state", "a b c"},
        {"state=100%&x=%zz%4", "state", "100%"},
        {"x=%zz%4", "x", "%zz%4"},
        {"state", "state", ""},
        {"state=", "state", ""},
        {"=v&&state=1=2", "state", "1=2"},
        {"code=%FF", "code", "\xEF\xBF\xBD"},
        {"State=1", "state", std::nullopt},
        {"", "state", std::nullopt},
        {"a%3Db=c", "a=b", "c"},
    };
    for (const auto& c : cases) EXPECT_EQ(query_param(c.query, c.name), c.value) << c.query;
}

TEST(LoginPieces, PagesAndAnswersAreByteExact) {
    // The sizes pin the whole page text, so a deliberate change of wording has to update these
    // numbers too.
    EXPECT_EQ(login_page(false).size(), 364u);
    EXPECT_EQ(login_page(true).size(), 372u);
    EXPECT_TRUE(login_page(true).starts_with("<!doctype html><meta charset=utf-8><title>Spotify connected</title><body style=\""));
    EXPECT_TRUE(login_page(false).ends_with("<p style=\"color:#7d828d\">Go back to Vyre Ridirad Aduvode and try again.</p></div>"));
    // An empty body still gets Content-Length: 0 and the blank line, so the browser knows the
    // answer is complete.
    EXPECT_EQ(login_answer("404 Not Found", ""),
              "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

// Feeds raw request text to the callback handler, without a socket. A target other than /callback
// with a query gets 404, and a foreign or absent state, or a missing code, gets 400; in both cases
// the login keeps waiting. Only a request with the right state can end it, with a code or with an
// error. The method, extra spaces and a missing HTTP version make no difference, as the POST row
// shows.
TEST(LoginPieces, CallbackRequests) {
    using Then = CallbackStep::Then;
    // Holds punctuation on purpose: one row sends it as "%53-t%2Ea%7Ete", which matches only if
    // the state is decoded before it is compared.
    const std::string state = "S-t.a~te";
    const std::string fail400 = login_answer("400 Bad Request", login_page(false));
    const std::string not_found = login_answer("404 Not Found", "");
    struct Case {
        std::string request;
        Then then;
        std::string answer;
        // The expected code for Then::Code, the expected error text for Then::Fail, and unused for
        // Then::KeepWaiting.
        std::string code_or_error;
    } cases[] = {
        {"GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n", Then::KeepWaiting, not_found, ""},
        {"GET /callback HTTP/1.1\r\n\r\n", Then::KeepWaiting, not_found, ""},
        {"GET /callback/?code=a HTTP/1.1\r\n\r\n", Then::KeepWaiting, not_found, ""},
        {"GET\r\n", Then::KeepWaiting, not_found, ""},
        {"", Then::KeepWaiting, not_found, ""},
        {"GET /callback?code=c&state=other HTTP/1.1\r\n\r\n", Then::KeepWaiting, fail400, ""},
        {"GET /callback?code=c HTTP/1.1\r\n\r\n", Then::KeepWaiting, fail400, ""},
        {"GET /callback?state=" + state + " HTTP/1.1\r\n\r\n", Then::KeepWaiting, fail400, ""},
        {"GET /callback?code=c1&state=%53-t%2Ea%7Ete&code=c2 HTTP/1.1\r\n\r\n", Then::Code,
         login_answer("200 OK", login_page(true)), "c1"},
        {"POST   /callback?state=" + state + "&code=x%2By", Then::Code, login_answer("200 OK", login_page(true)), "x+y"},
        {"GET /callback?error=access_denied&state=" + state + " HTTP/1.1\r\n", Then::Fail,
         login_answer("200 OK", login_page(false)), "Login cancelled."},
        {"GET /callback?error=server_error&code=c&state=" + state + " HTTP/1.1\r\n", Then::Fail,
         login_answer("200 OK", login_page(false)), "Spotify refused the login: server_error"},
        {"GET /callback?error=access_denied&state=wrong HTTP/1.1\r\n", Then::KeepWaiting, fail400, ""},
    };
    for (const auto& c : cases) {
        auto step = handle_callback_request(c.request, state);
        EXPECT_EQ(step.then, c.then) << c.request;
        EXPECT_EQ(step.answer, c.answer) << c.request;
        if (c.then == Then::Code) {
            EXPECT_EQ(step.code, c.code_or_error) << c.request;
        }
        // step.error is read only for rows that expect a failure, since the other outcomes need
        // not carry one.
        if (c.then == Then::Fail) {
            EXPECT_EQ(fmt_music_error(*step.error), c.code_or_error) << c.request;
        }
    }
}

namespace {

// Plays the browser: sends a request line to the login's listener and returns the raw answer.
std::string browse(std::uint16_t port, const std::string& target) {
    httplib::Client cli("127.0.0.1", port);
    // A listener that accepts but never answers makes the test fail after five seconds instead of
    // hanging it.
    cli.set_read_timeout(5, 0);
    auto r = cli.Get(target.c_str());
    // A failed connection gives a null result, and reading its status would crash the test. The
    // text can't equal an expected answer, since those begin with a status number.
    if (!r) return "no answer";
    // The space stays even when the body is empty, so a bare 404 reads "404 ".
    return std::to_string(r->status) + " " + r->body;
}

class Login : public music_test::MusicTest {
protected:
    // Written by the test, or by a callback, while the login thread reads it, hence atomic.
    std::atomic<bool> cancel{false};
    std::promise<std::uint16_t> listening;
    std::promise<std::string> opened;
    // The login thread reads these through the fixture, so a test sets them before it calls
    // start().
    LoginOptions opts;

    void SetUp() override {
        // Has to run first: it starts the fake service and creates the client that the next line
        // uses.
        MusicTest::SetUp();
        ASSERT_TRUE(music_set_client_id(*client, kClientId));
        // Port 0 lets the system choose a free port, so the tests don't depend on a fixed one. The
        // real number arrives through on_listening.
        opts.port = 0;
        opts.poll = 10ms;
        opts.on_listening = [this](std::uint16_t p) { listening.set_value(p); };
    }
    // Runs the login on its own thread; the browser is played by the test.
    std::future<std::expected<SpotifyUser, MusicError>> start() {
        // The async policy matters: a deferred task would run only at get(), and the test would
        // wait forever for the port. The returned future also waits in its destructor, so a test
        // that stops early still blocks until the login has ended.
        return std::async(std::launch::async, [this] {
            return music_login(*client, cancel, [this](const std::string& url) { opened.set_value(url); }, opts);
        });
    }
    // Finishes the consent page: the browser comes back with a code and the right state.
    std::string come_back(std::uint16_t port, const std::string& url, const std::string& extra = "code=the-code") {
        // Everything after the first '?' is the query, which is the form query_param takes.
        auto q = url.substr(url.find('?') + 1);
        // query_param returns the state decoded, so it is encoded again before it goes back into a
        // URL.
        return browse(port, "/callback?" + extra + "&state=" + percent_encode(*query_param(q, "state")));
    }
};

} // namespace

// Follows one login from the authorize URL through the code exchange and the profile request to
// the file on disk.
TEST_F(Login, AFullLoginStoresTheAccount) {
    // The smaller picture comes first, so the expected "big" shows that the image is chosen by
    // width and not by position.
    fake.script("GET /me", {{200, R"({"id":"uid","display_name":"Dri Fter","images":[{"url":"small","width":64},{"url":"big","width":300}]})"}});
    auto done = start();
    auto port = listening.get_future().get();
    auto url = opened.get_future().get();

    // The redirect address carries the port the system chose, percent-encoded: %3A is ':' and %2F
    // is '/'. The same text has to appear in the authorize URL and in the token request, because
    // OAuth compares the two.
    const std::string redirect = "http%3A%2F%2F127.0.0.1%3A" + std::to_string(port) + "%2Fcallback";
    ASSERT_TRUE(url.starts_with(music_accounts_base() + "/authorize?client_id=" + kClientId +
                                "&response_type=code&redirect_uri=" + redirect + "&code_challenge_method=S256&code_challenge="))
        << url;
    EXPECT_TRUE(url.ends_with("&scope=user-read-playback-state%20user-modify-playback-state%20user-read-currently-playing%20"
                              "playlist-read-private%20playlist-read-collaborative"))
        << url;
    auto q = url.substr(url.find('?') + 1);
    EXPECT_EQ(query_param(q, "state")->size(), 24u);
    auto pos_state = url.find("&state="), pos_challenge = url.find("&code_challenge=");
    EXPECT_LT(pos_challenge, pos_state);

    // Browsers ask for an icon on their own. The login has to answer that and go on waiting for
    // the real callback.
    EXPECT_EQ(browse(port, "/favicon.ico"), "404 ");
    EXPECT_EQ(come_back(port, url), "200 " + login_page(true));
    auto r = done.get();
    ASSERT_TRUE(r) << fmt_music_error(r.error());
    EXPECT_EQ(*r, (SpotifyUser{"uid", "Dri Fter", "big"}));

    auto tokens = fake.token_seen();
    ASSERT_EQ(tokens.size(), 1u);
    const auto& form = tokens[0].body;
    ASSERT_TRUE(form.starts_with("grant_type=authorization_code&code=the-code&redirect_uri=" + redirect +
                                 "&client_id=" + kClientId + "&code_verifier="))
        << form;
    auto verifier = *query_param(form, "code_verifier");
    EXPECT_EQ(verifier.size(), 64u);
    // Ties the two requests together: the challenge sent with the authorize URL must be the hash
    // of the verifier that is sent only now, with the code.
    EXPECT_EQ(query_param(q, "code_challenge"), pkce_code_challenge(verifier));
    EXPECT_EQ(fake.api_seen().at(0).authorization, "Bearer at-1");

    EXPECT_TRUE(music_is_connected(*client));
    // Read from disk and not from the client, so the account is known to survive a restart.
    auto stored = parse_stored(vyre::testing::read_text(file()));
    ASSERT_TRUE(stored && stored->token);
    // The stored token is sealed and has to be opened before it can be compared.
    EXPECT_EQ(unprotect_refresh_token(*stored->token), "rt-1");
    EXPECT_EQ(stored->user, r.value());
    // Binding the same port again works only once the login has let go of it.
    EXPECT_TRUE(vyre::platform::tcp::listen_loopback(port)) << "the listener is closed";
}

// A callback with a foreign state gets the failure page but doesn't use up the login: the same
// listener then accepts the right one.
TEST_F(Login, AWrongStateIsRefusedAndTheRightOneStillCompletes) {
    fake.script("GET /me", {{200, R"({"id":"uid","display_name":null,"images":[]})"}});
    auto done = start();
    auto port = listening.get_future().get();
    auto url = opened.get_future().get();
    EXPECT_EQ(browse(port, "/callback?code=x&state=nope"), "400 " + login_page(false));
    EXPECT_EQ(browse(port, "/callback"), "404 ");
    EXPECT_EQ(come_back(port, url), "200 " + login_page(true));
    auto r = done.get();
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (SpotifyUser{"uid", "uid", std::nullopt})) << "no display name: the id; no images: none";
}

TEST_F(Login, TheBrowserEndsTheLoginWithAnError) {
    struct Case {
        const char* extra;
        const char* shown;
    } cases[] = {{"error=access_denied", "Login cancelled."}, {"error=invalid_scope", "Spotify refused the login: invalid_scope"}};
    for (const auto& c : cases) {
        // Both promises were fulfilled by the previous round, and setting one again would throw.
        // The callbacks reach them through the fixture, so they pick up the new ones.
        listening = {};
        opened = {};
        auto done = start();
        auto port = listening.get_future().get();
        auto url = opened.get_future().get();
        // The browser gets status 200 here, because the request itself was valid; only the page
        // tells the user that the login failed.
        EXPECT_EQ(come_back(port, url, c.extra), "200 " + login_page(false));
        auto r = done.get();
        ASSERT_FALSE(r);
        EXPECT_EQ(fmt_music_error(r.error()), c.shown);
        EXPECT_TRUE(fake.token_seen().empty());
    }
}

TEST_F(Login, ACancelEndsTheWaitQuicklyAndFreesThePort) {
    // The wait looks at the flag at every pass (once per poll): raised during the fourth look at the
    // clock, the wait ends before a fifth.
    opts.poll = 100ms;
    std::atomic<int> looks{0};
    opts.now = [&] {
        if (++looks == 4) cancel = true;
        // The clock stands still, so the time limit can't be what ends the wait.
        return Clock::time_point{};
    };
    auto done = start();
    auto port = listening.get_future().get();
    auto r = done.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(fmt_music_error(r.error()), "Login cancelled.");
    EXPECT_EQ(looks.load(), 4);
    EXPECT_TRUE(vyre::platform::tcp::listen_loopback(port)) << "the port is free right after";
}

TEST_F(Login, TheTimeLimitCountsOnTheInjectedClock) {
    auto t0 = Clock::now();
    // The first reading starts the count. The second is exactly 180 s later and still within the
    // limit; the third, 1 ms more, is past it.
    std::vector<Clock::time_point> ticks{t0, t0 + 180s, t0 + 180s + 1ms};
    std::atomic<std::size_t> calls{0};
    // The index stops at the last entry, so an extra look at the clock shows up in the count below
    // and doesn't read past the end.
    opts.now = [&] { return ticks[std::min(calls.fetch_add(1), ticks.size() - 1)]; };
    opts.poll = 1ms;
    auto r = start().get();
    ASSERT_FALSE(r);
    EXPECT_EQ(fmt_music_error(r.error()), "Login was not finished in time.");
    EXPECT_EQ(calls.load(), 3u) << "at the deadline itself one more pass runs";
}

// Whatever fails after the browser has returned, the credentials file, the connection state and
// the access token must stay as they were before the login.
TEST_F(Login, FailuresLeaveTheAccountAsItWas) {
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::string shown;
    } cases[] = {
        {"no refresh token", [&] { fake.script_token({{200, R"({"access_token":"x","expires_in":3600})"}}); },
         "Spotify refused the login: no refresh token"},
        {"exchange refused",
         [&] { fake.script_token({{400, R"({"error":"invalid_grant","error_description":"Invalid authorization code"})"}}); },
         "Spotify refused the login: Invalid authorization code"},
        {"exchange too often", [&] { fake.script_token({{429, ""}}); }, "Too many requests to Spotify; wait a few seconds."},
        {"the key cannot be kept",
         [&] {
             // The exchange has to succeed in this row, so that storing the token is the step that
             // fails.
             fake.script_token({});
             auto app = vyre::testing::current_home().localappdata() / "com.vyre.ridiradaduvode";
             // A file in place of the folder makes it impossible to create anything below it.
             // Nothing puts the folder back, so this row has to stay last.
             fs::remove_all(app);
             vyre::testing::write_text(app, "a file where the folder belongs");
         },
         "The Spotify login could not be stored safely: "},
    };
    const auto before = vyre::testing::read_text(file());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        listening = {};
        opened = {};
        c.prepare();
        auto done = start();
        auto port = listening.get_future().get();
        come_back(port, opened.get_future().get());
        auto r = done.get();
        ASSERT_FALSE(r);
        // Only the beginning is compared, because the last row's text goes on with a reason that
        // depends on the system.
        EXPECT_TRUE(fmt_music_error(r.error()).starts_with(c.shown)) << fmt_music_error(r.error());
        EXPECT_FALSE(music_is_connected(*client));
        EXPECT_EQ(vyre::testing::read_text(file()), before);
        // The access token is shared state guarded by the client's mutex, so even a test reads it
        // under the lock.
        std::lock_guard l(client->mu);
        EXPECT_FALSE(client->access_token);
    }
}

TEST_F(Login, ALogoutWhileTheLoginWaitsVoidsIt) {
    auto done = start();
    auto port = listening.get_future().get();
    auto url = opened.get_future().get();
    // The logout comes after the URL was opened and before the browser returns. The code that
    // arrives afterwards is valid, yet it must not connect the account again.
    music_logout(*client);
    come_back(port, url);
    auto r = done.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(fmt_music_error(r.error()), "Login cancelled.");
    EXPECT_FALSE(music_is_connected(*client));
    EXPECT_TRUE(fake.api_seen().empty());
}

TEST_F(Login, ThePortOfAnotherListenerIsInUse) {
    auto other = vyre::platform::tcp::listen_loopback(0);
    ASSERT_TRUE(other);
    opts.port = other->port();
    bool opened_any = false;
    // Called directly on the test thread: without a grace period a taken port ends the login at
    // once, with no browser needed.
    auto r = music_login(*client, cancel, [&](const std::string&) { opened_any = true; }, opts);
    ASSERT_FALSE(r);
    EXPECT_EQ(fmt_music_error(r.error()),
              "Port " + std::to_string(other->port()) +
                  " is in use by another program, so the Spotify login can't come back to the launcher. Close that "
                  "program and try again.");
    EXPECT_FALSE(opened_any);

    // With a grace period the login waits for the port to come free (the grace here is a hang guard:
    // the port comes free long before).
    opts.port_grace = 2min;
    std::thread closer([&] {
        std::this_thread::sleep_for(200ms);
        other->close();
    });
    listening = {};
    // Raising the flag from this callback proves that the port was obtained, and ends the login
    // without a browser.
    opts.on_listening = [&](std::uint16_t) { cancel = true; };
    auto later = music_login(*client, cancel, nullptr, opts);
    // Joined before the assertion, since leaving the test with a joinable thread would terminate
    // the whole program.
    closer.join();
    ASSERT_FALSE(later);
    EXPECT_EQ(fmt_music_error(later.error()), "Login cancelled.") << "it got the port, then was cancelled";
}

// Any other failure to open the listener (no socket to be had, a refused setting) gives the same
// port text: freeing the port is the player's way out either way.
TEST_F(Login, EveryListenerFailureGivesThePortText) {
    opts.port = 43715;
    // Replaces the real listener, so no port is opened and the number above serves only for the
    // message.
    opts.listen = [](std::uint16_t) -> std::expected<vyre::platform::tcp::Listener, vyre::platform::tcp::ListenFailure> {
        return std::unexpected(vyre::platform::tcp::ListenFailure{vyre::platform::tcp::ListenError::Other,
                                                                  "Too many open files (os error 24)"});
    };
    auto r = music_login(*client, cancel, nullptr, opts);
    ASSERT_FALSE(r);
    EXPECT_EQ(fmt_music_error(r.error()),
              "Port 43715 is in use by another program, so the Spotify login can't come back to the launcher. Close "
              "that program and try again.");
}

TEST_F(Login, NoClientIdOpensNoPort) {
    auto dir = vyre::testing::make_temp_dir("fresh");
    // A client from an empty folder has no client id, unlike the one SetUp prepares.
    auto fresh = load_music_client(dir);
    bool opened_any = false;
    auto r = music_login(*fresh, cancel, [&](const std::string&) { opened_any = true; }, opts);
    ASSERT_FALSE(r);
    EXPECT_EQ(fmt_music_error(r.error()), "Enter your Spotify Client ID first.");
    EXPECT_FALSE(opened_any);
    EXPECT_EQ(music_redirect_uri(), "http://127.0.0.1:43715/callback");
}
