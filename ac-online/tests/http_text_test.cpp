/*
 * Runs http_get_text against a real HTTP server on loopback and checks the text or the exact error
 * string it returns, then checks the wording of fmt_online_error. SetUp registers one route for
 * each situation before the server starts, and the tests pass a URL, a time budget in seconds and
 * a cap in bytes. The handlers run outside the test's own thread, so what they share with it, a
 * block counter and a release flag, is atomic.
 */
#include "ac/online/error.hpp"
#include "vyre/testing/eventually.hpp"
#include "vyre/testing/loopback_server.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace ac::online;
using vyre::testing::LoopbackServer;
using namespace std::chrono_literals;

namespace {

class HttpText : public ::testing::Test {
protected:
    LoopbackServer srv;
    // Blocks of 64 KiB offered to the client, summed over both error pages.
    std::atomic<int> big_body_sent{0};
    std::atomic<bool> release{false}; // lets /silent answer at the end of the test

    void SetUp() override {
        auto& s = srv.server;
        s.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
        s.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/second", 301);
        });
        // Echoes the User-Agent, so the /moved case proves both that the redirect was followed and
        // which name the client sends.
        s.Get("/second", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content("second " + req.get_header_value("User-Agent"), "text/plain");
        });
        // /hop/N redirects N more times before answering.
        s.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            // /hop/10 costs ten redirects and answers on the eleventh request; /hop/11 needs one
            // redirect more, which is where the client gives up.
            int n = std::stoi(req.matches[1]);
            if (n == 0) res.set_content("arrived", "text/plain");
            else res.set_redirect("/hop/" + std::to_string(n - 1), 302);
        });
        for (int status : {404, 500})
            s.Get("/status" + std::to_string(status), [this, status](const httplib::Request&, httplib::Response& res) {
                res.status = status;
                // A page far larger than the cap: it must not be read.
                res.set_content_provider(64 * 1024 * 1024, "text/html",
                                         [this](std::size_t, std::size_t, httplib::DataSink& sink) {
                                             // Counted before the write, so a block that fails to
                                             // go out counts too. A whole page would take 64 MiB /
                                             // 64 KiB = 1024 calls.
                                             ++big_body_sent;
                                             std::string block(64 * 1024, 'x');
                                             return sink.write(block.data(), block.size());
                                         });
            });
        s.Get("/sized", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(1000, 'b'), "application/octet-stream");
        });
        // 20,000 times "a", gzip-compressed to 55 bytes.
        s.Get("/compressible", [](const httplib::Request& req, httplib::Response& res) {
            static const char kGzip[] =
                "\x1F\x8B\x08\x00\x00\x00\x00\x00\x02\xFF\xED\xC1\x31\x01\x00\x00\x00\xC2\xA0\xAC\xEB\x5F"
                "\xC2\x1A\x1E\x40\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                "\x00\x00\xF0\x60\x31\x87\xBD\xCA\x20\x4E\x00\x00";
            // A client that does not offer gzip gets an empty 406, so the compressed case cannot
            // pass without compression.
            if (req.get_header_value("Accept-Encoding").find("gzip") == std::string::npos) {
                res.status = 406;
                return;
            }
            res.set_header("Content-Encoding", "gzip");
            // The data holds zero bytes, so the length must be given; the - 1 leaves out the
            // literal's terminating NUL.
            res.set_content(std::string(kGzip, sizeof kGzip - 1), "text/plain");
        });
        s.Get("/latin1", [](const httplib::Request&, httplib::Response& res) {
            // 0xE9 is a whole character in Latin-1, but in UTF-8 it opens a three-byte sequence,
            // which the end of the body cuts short.
            res.set_content("caf\xE9", "text/plain");
        });
        s.Get("/silent", [this](const httplib::Request&, httplib::Response& res) {
            (void)vyre::testing::eventually([&] { return release.load(); });
            res.set_content("late", "text/plain");
        });
        srv.start();
    }
    // Frees a handler still waiting in /silent, which would otherwise hold on until its own wait
    // gives up.
    void TearDown() override { release = true; }
};

TEST_F(HttpText, SuccessfulBodies) {
    EXPECT_EQ(http_get_text(srv.url("/empty"), 5, 100).value(), "");
    EXPECT_EQ(http_get_text(srv.url("/moved"), 5, 100).value(), "second Assetto Corsa Launcher");
    EXPECT_EQ(http_get_text(srv.url("/hop/10"), 5, 100).value(), "arrived");
    // The cap counts the decoded body, whatever travelled compressed.
    EXPECT_EQ(http_get_text(srv.url("/compressible"), 5, 20000).value(), std::string(20000, 'a'));
    // The cap is inclusive: 1000 bytes pass a cap of 1000, while the same body fails with 999 in
    // FailureTexts.
    EXPECT_EQ(http_get_text(srv.url("/sized"), 5, 1000).value().size(), 1000u);
}

TEST_F(HttpText, FailureTexts) {
    struct Case {
        std::string url;
        std::uint64_t cap;
        std::string error;
    } cases[] = {
        {srv.url("/hop/11"), 100, "too many redirects"},
        {srv.url("/status404"), 100, "HTTP 404"},
        {srv.url("/status500"), 100, "HTTP 500"},
        {srv.url("/sized"), 999, "the response body is larger than request limit: 999"},
        {srv.url("/compressible"), 19999, "the response body is larger than request limit: 19999"},
        {srv.url("/latin1"), 100, "error decoding response body: invalid UTF-8"},
        {"http://no-such-host.invalid/x", 100, "host not found"},
        {"http://127.0.0.1:1/x", 100, "io: Connection refused (os error 111)"},
    };
    for (const Case& c : cases) {
        auto r = http_get_text(c.url, 5, c.cap);
        // Stops the test before error() is read, which is valid only on a failed result.
        ASSERT_FALSE(r) << c.url;
        EXPECT_EQ(r.error(), c.error) << c.url;
    }
    // The 64 MiB error pages were refused at their head: no more went out than the socket
    // buffers took, far from the 2 x 1024 blocks of reading them.
    EXPECT_LT(big_body_sent.load(), 600);
}

TEST_F(HttpText, SilentServerRunsOutOfTime) {
    // The server answers only once the test ends; the 1-second budget ends the call.
    auto r = http_get_text(srv.url("/silent"), 1, 100);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "timeout: global");
}

// The detail is appended as it stands: an empty one leaves the text ending in a space, and " x "
// keeps both of its spaces.
TEST(OnlineErrorText, Messages) {
    const std::string no_steam = fmt_online_error(NoSteamUser{});
    EXPECT_EQ(no_steam.size(), 91u);
    EXPECT_EQ(no_steam,
              "Steam is not running or no user is logged in, and the server list needs your Steam account.");
    EXPECT_EQ(fmt_online_error(LobbyUnreachable{""}), "The Assetto Corsa lobby is not reachable: ");
    EXPECT_EQ(fmt_online_error(ServerNoAnswer{"HTTP 500"}), "The server did not answer: HTTP 500");
    EXPECT_EQ(fmt_online_error(UnexpectedAnswer{" x "}), "Unexpected answer from the server:  x ");
}

} // namespace
