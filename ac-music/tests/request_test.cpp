/*
 * Runs music_api_request and the calls built on it against a fake server, and checks both the
 * outcome and what went over the wire. A test sets the client up with connect (a stored refresh
 * token) or connect_with_token (a valid access token too), scripts answers, makes the call and
 * reads fake.api_seen and fake.token_seen, the separate logs of API and token requests.
 * Credentials, access token and generation are shared state under client->mu, so tests that touch
 * them directly take that lock.
 */
#include <thread>

#include <ac/core/json.hpp>
#include <ac/music/config.hpp>
#include <ac/music/web_api.hpp>

#include "music_fixture.hpp"

using namespace ac::music;
using music_test::kClientId;
using Kind = MusicError::Kind;
using Reply = ac::music::testing::Reply;

namespace {
class Request : public music_test::MusicTest {};
} // namespace

// The result has two layers: success or error outside, a value or none inside. A 204 fills the
// outer one and leaves the inner one empty, so a caller must test both before reading a body.
TEST_F(Request, AValidTokenMakesOneRequestWithTheHeadersAndNoTokenRequest) {
    connect_with_token();
    auto r = music_api_request(*client, "GET", "/me/player/devices");
    ASSERT_TRUE(r) << text(r.error());
    EXPECT_FALSE(*r) << "204 without a body is success without a value";
    auto seen = fake.api_seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/me/player/devices");
    EXPECT_EQ(seen[0].authorization, "Bearer at-valid");
    EXPECT_EQ(seen[0].user_agent, "VyreRidiradAduvode/0.1.2");
    EXPECT_FALSE(seen[0].has_content_type);
    EXPECT_TRUE(fake.token_seen().empty());
}

TEST_F(Request, AMissingTokenIsRenewedWithTheStoredRefreshTokenAndNoSecret) {
    connect("rt-zero+/");
    fake.script("GET /me", {{200, R"({"id":"u1"})"}});
    auto r = music_api_request(*client, "GET", "/me");
    ASSERT_TRUE(r) << text(r.error());
    EXPECT_EQ((**r)["id"], "u1");
    auto tokens = fake.token_seen();
    ASSERT_EQ(tokens.size(), 1u);
    // In a form body a bare + reads as a space, so the token is escaped: rt-zero+/ goes out as
    // rt-zero%2B%2F. The client names itself by client_id in the body, and the Authorization
    // header stays empty.
    EXPECT_EQ(tokens[0].body, "grant_type=refresh_token&refresh_token=rt-zero%2B%2F&client_id=" + kClientId);
    EXPECT_EQ(tokens[0].content_type, "application/x-www-form-urlencoded");
    EXPECT_EQ(tokens[0].authorization, "");
    EXPECT_EQ(fake.api_seen().at(0).authorization, "Bearer at-1");
    // The token is kept: the next call sends no token request.
    ASSERT_TRUE(music_api_request(*client, "GET", "/me"));
    EXPECT_EQ(fake.token_seen().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(file())) << "a renewal without a new refresh token writes nothing";
}

// The expiry is set 60 seconds early but not before now: 3600 gives 3540, while 30 and 60 both
// give 0. A missing, negative, text or null expires_in counts as 3600. The largest unsigned 64-bit
// number is cut to ten years, 315360000 seconds, which still fits when added to the clock. An
// access_token that is absent or not a string gives no token.
TEST_F(Request, TheTokenLifetimeFollowsExpiresIn) {
    const auto now = Clock::now();
    struct Case {
        const char* answer;
        std::optional<long> lifetime;
    } cases[] = {
        {R"({"access_token":"a","expires_in":3600})", 3540},
        {R"({"access_token":"a","expires_in":30})", 0},
        {R"({"access_token":"a","expires_in":60})", 0},
        {R"({"access_token":"a"})", 3540},
        {R"({"access_token":"a","expires_in":-5})", 3540},
        {R"({"access_token":"a","expires_in":3600.0})", 3540},
        {R"({"access_token":"a","expires_in":"3600"})", 3540},
        {R"({"access_token":"a","expires_in":null})", 3540},
        {R"({"access_token":"a","expires_in":18446744073709551615})", 10L * 365 * 24 * 3600},
        {R"({"access_token":7,"expires_in":3600})", std::nullopt},
        {R"({"expires_in":3600})", std::nullopt},
        {R"(["access_token"])", std::nullopt},
    };
    for (const auto& c : cases) {
        auto t = access_token_from_response(Json::parse(c.answer), now);
        ASSERT_EQ(t.has_value(), c.lifetime.has_value()) << c.answer;
        if (t) {
            EXPECT_EQ(t->expires_at - now, std::chrono::seconds(*c.lifetime)) << c.answer;
        }
    }

    // A lifetime of 0 renews at every call.
    connect();
    fake.script_token({{200, R"({"access_token":"short","expires_in":30})"}});
    ASSERT_TRUE(music_api_request(*client, "GET", "/me"));
    ASSERT_TRUE(music_api_request(*client, "GET", "/me"));
    EXPECT_EQ(fake.token_seen().size(), 2u);
}

// By the client's clock the stale token has an hour left, so nothing is renewed beforehand and the
// 401 is the first sign of trouble. The call then renews despite the expiry time and sends the
// same request again with the new token.
TEST_F(Request, A401IsAnsweredByOneForcedRenewalAndOneRepeat) {
    connect();
    {
        std::lock_guard l(client->mu);
        client->access_token = AccessToken{"stale", Clock::now() + std::chrono::hours(1)};
    }
    fake.script("GET /me", {{200, R"({"id":"u1"})"}});
    auto r = music_api_request(*client, "GET", "/me");
    ASSERT_TRUE(r) << text(r.error());
    EXPECT_EQ(fake.token_seen().size(), 1u);
    auto seen = fake.api_seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].authorization, "Bearer stale");
    EXPECT_EQ(seen[1].authorization, "Bearer at-1");
}

// The repeat is answered with 401 as well, and the call gives up instead of renewing again, so a
// lasting refusal can't loop.
TEST_F(Request, TwoRefusalsWith401GiveTheServicesMessage) {
    connect_with_token();
    struct Case {
        std::string body;
        std::string shown;
    } cases[] = {
        {R"({"error":{"status":401,"message":"Invalid access token"}})", "Spotify error 401: Invalid access token"},
        {"", "Spotify error 401: request failed"},
    };
    for (const auto& c : cases) {
        fake.script("GET /me", {{401, c.body}});
        auto before = fake.token_seen().size();
        auto r = music_api_request(*client, "GET", "/me");
        ASSERT_FALSE(r);
        EXPECT_EQ(text(r.error()), c.shown);
        EXPECT_EQ(fake.token_seen().size(), before + 1) << "exactly one forced renewal";
    }
}

// The body can outrank the status: PREMIUM_REQUIRED gives the Premium text on 400 as well as 403,
// and NO_ACTIVE_DEVICE on 400 gives the same text as a plain 404 here. An error that is a bare
// string serves as the message. HTML, a message of the wrong type or 5000 nested arrays fall back
// to "request failed" with the status.
TEST_F(Request, FailedAnswersMapToTheirErrors) {
    connect_with_token();
    const std::string user_text =
        "Spotify error 403: This Spotify account is not allowed in the app. In your Spotify app's settings (User "
        "Management), add the email of the account you log in with.";
    struct Case {
        int status;
        std::string body;
        std::string shown;
    } cases[] = {
        {403, R"({"error":{"status":403,"message":"Player command failed","reason":"PREMIUM_REQUIRED"}})",
         "Spotify Premium is needed to control playback."},
        {400, R"({"error":{"message":"whatever","reason":"PREMIUM_REQUIRED"}})",
         "Spotify Premium is needed to control playback."},
        {403, R"({"error":{"message":"This needs PREMIUM"}})", "Spotify Premium is needed to control playback."},
        {403, R"({"error":{"message":"Check settings on developer.spotify.com/dashboard, the user may not be registered."}})",
         user_text},
        {403, R"({"error":"Forbidden"})", "Spotify error 403: Forbidden"},
        {400, R"({"error":{"reason":"NO_ACTIVE_DEVICE","message":"x"}})", "No Spotify player is active. Open Spotify on this PC or your phone, play something once, then try again."},
        {404, R"({"error":{"message":"Not found"}})", "No Spotify player is active. Open Spotify on this PC or your phone, play something once, then try again."},
        {429, "", "Too many requests to Spotify; wait a few seconds."},
        {500, "<html>oops</html>", "Spotify error 500: request failed"},
        {502, R"({"error":{"message":7}})", "Spotify error 502: request failed"},
        {400, R"({"error":["x"]})", "Spotify error 400: request failed"},
        {400, std::string(5000, '[') + std::string(5000, ']'), "Spotify error 400: request failed"},
    };
    for (const auto& c : cases) {
        fake.script("PUT /me/player/pause", {{c.status, c.body}});
        auto r = music_pause(*client);
        ASSERT_FALSE(r) << c.body;
        EXPECT_EQ(text(r.error()), c.shown) << c.status << " " << c.body;
    }
    EXPECT_TRUE(fake.token_seen().empty());
}

// An unreadable body doesn't turn a 200 into an error. The byte 0xFF can't occur in UTF-8, and
// 100000 nested arrays could exhaust the stack of a parser that recurses once per level.
TEST_F(Request, SuccessBodiesThatAreNotJsonOrNotUtf8GiveNoValue) {
    connect_with_token();
    for (std::string body : {std::string("  \n "), std::string("not json"), std::string("{\"a\":\"\xff\"}"),
                             std::string(100000, '[') + std::string(100000, ']')}) {
        fake.script("GET /me", {{200, body, "text/plain"}});
        auto r = music_api_request(*client, "GET", "/me");
        ASSERT_TRUE(r);
        EXPECT_FALSE(*r) << body;
    }
}

// invalid_grant means the refresh token will not work again, so the login ends here instead of
// failing at each later call. The client ID survives in the file.
TEST_F(Request, ARefusedRenewalLogsOutAndTellsTheServicesReason) {
    connect();
    fake.script_token({{400, R"({"error":"invalid_grant","error_description":"Refresh token revoked"})"}});
    auto r = music_api_request(*client, "GET", "/me");
    ASSERT_FALSE(r);
    EXPECT_EQ(text(r.error()), "Spotify refused the login: Refresh token revoked");
    EXPECT_FALSE(music_is_connected(*client));
    EXPECT_EQ(vyre::testing::read_text(file()),
              "{\n  \"client_id\": \"" + kClientId + "\",\n  \"token\": null,\n  \"user\": null\n}");
    EXPECT_TRUE(fake.api_seen().empty());
}

// A 429, a 5xx or a 200 without an access token doesn't prove the refresh token bad, so the login
// must survive and a later call can try again.
TEST_F(Request, OtherRenewalFailuresChangeNothing) {
    struct Case {
        Reply reply;
        std::string shown;
    } cases[] = {
        {{429, R"({"error":"rate"})"}, "Too many requests to Spotify; wait a few seconds."},
        {{503, R"({"error":"busy"})"}, "Spotify error 503: busy"},
        {{500, "oops"}, "Spotify error 500: unknown error"},
        {{401, R"({"error":7})"}, "Spotify refused the login: unknown error"},
        {{200, R"({"token_type":"Bearer"})"}, "Spotify refused the login: no access token"},
    };
    for (const auto& c : cases) {
        connect();
        fake.script_token({c.reply});
        auto r = music_api_request(*client, "GET", "/me");
        ASSERT_FALSE(r);
        EXPECT_EQ(text(r.error()), c.shown);
        if (c.reply.status != 401) {
            EXPECT_TRUE(music_is_connected(*client)) << c.shown;
        }
    }
}

// The service may stop accepting the old refresh token once it hands out a new one, so the new one
// has to be on disk by the end of the same call.
TEST_F(Request, ANewRefreshTokenIsSealedAndWritten) {
    connect();
    fake.script_token({{200, R"({"access_token":"at-n","expires_in":3600,"refresh_token":"rt-new"})"}});
    ASSERT_TRUE(music_api_request(*client, "GET", "/me"));
    auto stored = parse_stored(vyre::testing::read_text(file()));
    ASSERT_TRUE(stored && stored->token);
    EXPECT_EQ(unprotect_refresh_token(*stored->token), "rt-new");
    EXPECT_EQ(stored->client_id, kClientId);
    EXPECT_EQ(vyre::testing::read_text(file()).find("rt-new"), std::string::npos);
}

TEST_F(Request, ParallelCallersShareOneRenewal) {
    connect();
    // The delay holds the first renewal open so that other callers arrive while it runs. They must
    // use its token and not fetch their own: eight calls make eight API requests but one token
    // request.
    fake.token_delay_ms = 200;
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            if (music_api_request(*client, "GET", "/me")) ++ok;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 8);
    EXPECT_EQ(fake.token_seen().size(), 1u);
    EXPECT_EQ(fake.api_seen().size(), 8u);
}

// The hook runs while the token request is being answered, so the logout lands in the middle of
// the renewal. The token that then arrives belongs to a login that is gone and must be dropped.
// The renewal must also not hold a lock that music_logout needs while it waits, or the two would
// block each other.
TEST_F(Request, ALogoutDuringARenewalIsNotUndone) {
    connect();
    fake.on_token_request = [&] { music_logout(*client); };
    auto r = music_api_request(*client, "GET", "/me");
    ASSERT_FALSE(r);
    EXPECT_EQ(text(r.error()), "Spotify is not connected.");
    EXPECT_FALSE(music_is_connected(*client));
    {
        std::lock_guard l(client->mu);
        EXPECT_FALSE(client->access_token);
    }
    EXPECT_TRUE(fake.api_seen().empty());
    EXPECT_NE(vyre::testing::read_text(file()).find("\"token\": null"), std::string::npos);
}

// The refusal concerns the old refresh token, so it must not clear the one that has taken its
// place. The call itself still fails.
TEST_F(Request, ARefusalOfARefreshTokenThatWasReplacedLogsNobodyOut) {
    connect();
    auto newer = protect_refresh_token("rt-newer");
    ASSERT_TRUE(newer);
    // A login finishes while the renewal of the old refresh token is on its way.
    fake.on_token_request = [&] {
        // Taking client->mu here works because the renewal doesn't hold it while waiting for the
        // answer.
        std::lock_guard l(client->mu);
        client->stored.token = *newer;
        ++client->generation;
    };
    fake.script_token({{400, R"({"error":"invalid_grant"})"}});
    auto r = music_api_request(*client, "GET", "/me");
    ASSERT_FALSE(r);
    EXPECT_TRUE(music_is_connected(*client));
    std::lock_guard l(client->mu);
    EXPECT_EQ(client->stored.token, *newer);
}

// The cases build on each other, as client->stored is not reset: the client ID from the second
// stays, so the later ones get past that check and fail on the token. Text that isn't hex, hex
// that doesn't unseal (120 letters make 60 bytes) and an empty text count as not connected.
TEST_F(Request, WithoutALoginNothingIsSent) {
    struct Case {
        std::function<void()> prepare;
        std::string shown;
    } cases[] = {
        {[] {}, "Enter your Spotify Client ID first."},
        {[&] { client->stored.client_id = kClientId; }, "Spotify is not connected."},
        {[&] { client->stored.token = "abc"; }, "Spotify is not connected."},        // odd length
        {[&] { client->stored.token = "zz" + std::string(100, '0'); }, "Spotify is not connected."},
        {[&] { client->stored.token = std::string(120, 'a'); }, "Spotify is not connected."}, // not ours
        {[&] { client->stored.token = ""; }, "Spotify is not connected."},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard l(client->mu);
            c.prepare();
        }
        auto r = music_api_request(*client, "GET", "/me");
        ASSERT_FALSE(r);
        EXPECT_EQ(text(r.error()), c.shown);
    }
    EXPECT_TRUE(fake.api_seen().empty());
    EXPECT_TRUE(fake.token_seen().empty());
}

// The refresh token from connect is sealed under the key in that file. With a new key the sealed
// text no longer opens, so the call has nothing to send and must stop before the network.
TEST_F(Request, ATokenSealedUnderAnotherKeyIsNotConnectedWithoutARequest) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows seals the token with the user's own data protection: there is no key file to replace";
#endif
    connect();
    // The key file is replaced (another user's, or a new machine).
    auto key = music_user_key().file;
    std::filesystem::remove(key);
    ASSERT_TRUE(protect_refresh_token("other")); // makes a new key
    auto r = music_api_request(*client, "GET", "/me");
    ASSERT_FALSE(r);
    EXPECT_EQ(text(r.error()), "Spotify is not connected.");
    EXPECT_TRUE(fake.token_seen().empty());
}

// With the server stopped there is no status to map, so the error has a kind of its own.
TEST_F(Request, NoAnswerIsANetworkFailureWithTheClientsDescription) {
    connect_with_token();
    fake.srv.stop();
    auto r = music_api_request(*client, "GET", "/me");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::Network);
    EXPECT_TRUE(text(r.error()).starts_with("Could not reach Spotify: ")) << text(r.error());
    EXPECT_GT(text(r.error()).size(), std::string("Could not reach Spotify: ").size());
}

// A volume of 150 is cut to 100. In music_play the second argument becomes context_uri in the body
// and the third device_id in the query; nullopt leaves its part out, while an empty string is sent
// as an empty value.
TEST_F(Request, MethodsAndBodies) {
    connect_with_token();
    ASSERT_TRUE(music_set_volume(*client, 150));
    ASSERT_TRUE(music_play(*client, std::nullopt, "ab cd"));
    ASSERT_TRUE(music_play(*client, "spotify:playlist:1", std::nullopt));
    ASSERT_TRUE(music_play(*client, "", ""));
    ASSERT_TRUE(music_api_request(*client, "PATCH", "/me/x", Json{{"a", 1}}));
    ASSERT_TRUE(music_api_request(*client, "POST", "/me/player/next"));
    auto seen = fake.api_seen();
    // The loop below indexes want by the size of seen, so both need six entries, in the order of
    // the calls.
    ASSERT_EQ(seen.size(), 6u);
    struct Want {
        const char* method;
        const char* target;
        const char* body;
    } want[] = {
        {"PUT", "/me/player/volume?volume_percent=100", ""},
        {"PUT", "/me/player/play?device_id=ab%20cd", ""},
        {"PUT", "/me/player/play", R"({"context_uri":"spotify:playlist:1"})"},
        {"PUT", "/me/player/play?device_id=", R"({"context_uri":""})"},
        {"DELETE", "/me/x", R"({"a":1})"},
        {"POST", "/me/player/next", ""},
    };
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].method, want[i].method);
        EXPECT_EQ(seen[i].target, want[i].target);
        EXPECT_EQ(seen[i].body, want[i].body);
        EXPECT_EQ(seen[i].content_type, "application/json") << "every method but GET sends it";
    }
}

// Encoding works byte by byte, so é, two bytes in UTF-8, becomes %C3%A9. A space is %20 in forms
// too, not +, and an empty value keeps its = sign.
TEST_F(Request, FormsAndPercentEncoding) {
    EXPECT_EQ(percent_encode("aZ09-._~ é/:+&="), "aZ09-._~%20%C3%A9%2F%3A%2B%26%3D");
    EXPECT_EQ(music_form_encode({{"a b", "c&d"}, {"e", ""}}), "a%20b=c%26d&e=");
    EXPECT_EQ(music_form_encode({}), "");
}
