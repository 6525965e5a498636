/*
 * Checks the HTTP client against a server on the loopback address, so no outside network is
 * needed. The Http fixture registers its routes before it starts the server; http::get collects a
 * whole body, get_stream hands the head and the blocks to callbacks, and send also takes a method
 * and a body. Any status, 404 included, is a successful answer, while errors stand for transfers
 * that broke, timed out or were cancelled. Handlers run on the server's threads, so the flags they
 * share with a test are atomic. Handlers that wait have an upper limit, which makes a broken
 * client fail its test instead of hanging it.
 */
#include "vyre/platform/http.hpp"
#include "vyre/testing/eventually.hpp"
#include "vyre/testing/loopback_server.hpp"
#include "vyre/testing/temp_home.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace vyre::platform;
using vyre::testing::LoopbackServer;
using namespace std::chrono_literals;

namespace {

// Serves `body` in blocks with a pause between them, announcing the length or not.
void serve_in_blocks(httplib::Server& s, const std::string& path, std::string body, std::size_t block,
                     bool announce_length) {
    // The server calls this repeatedly with the offset reached so far, and each call sends one
    // block. A body of 1,000 bytes in blocks of 400 goes out as 400, 400 and 200, and the next
    // call would find nothing left and end the body.
    auto provide = [body, block](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= body.size()) {
            sink.done();
            return true;
        }
        std::size_t n = std::min(block, body.size() - offset);
        // The pause comes before every block but the first, so the blocks reach the client apart
        // from each other and not as one piece.
        if (offset > 0) std::this_thread::sleep_for(30ms);
        return sink.write(body.data() + offset, n);
    };
    // Everything is captured by value because the handler runs long after this function has
    // returned.
    s.Get(path, [=](const httplib::Request&, httplib::Response& res) {
        if (announce_length)
            res.set_content_provider(body.size(), "application/octet-stream",
                                     [provide](std::size_t off, std::size_t, httplib::DataSink& sink) {
                                         return provide(off, sink);
                                     });
        else
            res.set_chunked_content_provider("application/octet-stream",
                                             [provide](std::size_t off, httplib::DataSink& sink) {
                                                 return provide(off, sink);
                                             });
    });
}

class Http : public ::testing::Test {
protected:
    LoopbackServer srv;
    std::atomic<bool> release{false}; // lets /slow answer at the end of the test

    void SetUp() override {
        srv.server.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.get_header_value("X-Probe") + "|" + req.get_header_value("User-Agent"),
                            "text/plain");
        });
        srv.server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("nothing here", "text/plain");
        });
        srv.server.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/echo");
        });
        srv.server.Get("/text", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(20000, 'a'), "text/plain"); // compressed when asked
        });
        // Holds its answer back so that a client with a short time-out gives up first.
        srv.server.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            (void)vyre::testing::eventually([&] { return release.load(); }); // only a time-out ends the wait
            res.set_content("late", "text/plain");
        });
        serve_in_blocks(srv.server, "/blocks", std::string(1000, 'x'), 400, true);
        serve_in_blocks(srv.server, "/chunked", std::string(1000, 'y'), 400, false);
        srv.start();
    }
    // Lets a /slow handler finish that is still waiting after its client has gone.
    void TearDown() override { release = true; }
};

// Each case must give a true result, the 404 too. The /moved case also shows that the request's
// own headers are sent again to the redirect's target, since the probe value comes back from
// /echo.
TEST_F(Http, ResponsesOfEveryStatusAreAnswersWithTheirBody) {
    struct Case {
        const char* path;
        int status;
        const char* reason;
        std::string body;
    } cases[] = {
        {"/echo", 200, "OK", "probe-1|Vyre-Ridirad-Aduvode"},
        {"/moved", 200, "OK", "probe-1|Vyre-Ridirad-Aduvode"}, // redirect followed
        {"/missing", 404, "Not Found", "nothing here"},
        {"/chunked", 200, "OK", std::string(1000, 'y')},
        {"/text", 200, "OK", std::string(20000, 'a')}, // compressed, decoded
    };
    for (const auto& c : cases) {
        http::Request req{.url = srv.url(c.path), .headers = {{"X-Probe", "probe-1"}}};
        auto r = http::get(req);
        ASSERT_TRUE(r) << c.path << ": " << r.error().message;
        EXPECT_EQ(r->status, c.status) << c.path;
        EXPECT_EQ(r->reason, c.reason) << c.path;
        EXPECT_EQ(r->body, c.body) << c.path;
    }
    auto gz = http::get({.url = srv.url("/text")});
    ASSERT_TRUE(gz);
    // The body was decoded, yet the headers still describe what was sent: the encoding is named,
    // and the content length is the compressed size, below the 20,000 bytes of the text.
    EXPECT_FALSE(gz->header("content-encoding").value_or("").empty());
    EXPECT_LT(*gz->content_length, 20000u);
}

TEST_F(Http, StreamsBlocksWithTheAnnouncedLength) {
    struct Case {
        const char* path;
        // Empty for a chunked body, whose length the server doesn't announce.
        std::optional<std::uint64_t> length;
    } cases[] = {{"/blocks", 1000}, {"/chunked", std::nullopt}};
    for (const auto& c : cases) {
        // Starts with a value that no case expects, so the comparison fails if on_head is never
        // called.
        std::optional<std::uint64_t> seen_length{12345};
        std::size_t total = 0, blocks = 0;
        http::StreamHandlers h;
        h.on_head = [&](const http::ResponseHead& head) {
            seen_length = head.content_length;
            return true;
        };
        h.on_data = [&](std::string_view b) {
            // Holds while no block has come and no byte is counted, or both have. An empty first
            // block would make the next call fail here.
            EXPECT_EQ(blocks == 0, total == 0) << "head before data";
            total += b.size();
            ++blocks;
            return true;
        };
        // Compression is declined so that the announced length is that of the 1,000 plain bytes.
        auto r = http::get_stream({.url = srv.url(c.path), .accept_compressed = false}, h);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(seen_length, c.length) << c.path;
        EXPECT_EQ(total, 1000u) << c.path;
        // At least two and not exactly three, because the client may join or split what the server
        // wrote.
        EXPECT_GE(blocks, 2u) << c.path;
    }
}

TEST_F(Http, FailuresCarryTheirKindAndTheClientsText) {
    // Starting and stopping a server gives an address whose port was free a moment ago and now has
    // no listener, so connecting to it is refused.
    LoopbackServer closed;
    closed.start();
    std::string dead = closed.url("/x");
    closed.stop();

    // A callback cancels the transfer by returning false. One handler set does so on the first
    // data, one on the head and one on progress; the last accepts all data and returns false only
    // once bytes have been received, so the cancellation can't come from on_data.
    http::StreamHandlers stop_at_data{.on_data = [](std::string_view) { return false; }};
    http::StreamHandlers stop_at_head{.on_head = [](const http::ResponseHead&) { return false; }};
    http::StreamHandlers stop_at_progress{
        .on_data = [](std::string_view) { return true; },
        .on_progress = [](std::uint64_t received, auto) { return received == 0; }};

    struct Case {
        const char* name;
        http::Request req;
        http::StreamHandlers handlers;
        http::ErrorKind kind;
        std::string text_part;
    } cases[] = {
        {"refused", {.url = dead}, {}, http::ErrorKind::Network, "Couldn't connect to server"},
        {"timeout", {.url = srv.url("/slow"), .timeout = 200ms}, {}, http::ErrorKind::Timeout, "timed out"},
        {"scheme", {.url = "file:///etc/passwd"}, {}, http::ErrorKind::BadUrl, "file"},
        {"cancel in data", {.url = srv.url("/blocks")}, stop_at_data, http::ErrorKind::Cancelled, "cancelled"},
        {"cancel at head", {.url = srv.url("/missing")}, stop_at_head, http::ErrorKind::Cancelled, "cancelled"},
        {"cancel in progress", {.url = srv.url("/blocks")}, stop_at_progress, http::ErrorKind::Cancelled,
         "cancelled"},
    };
    // The kind must match exactly, but only a part of the message is compared. The head case uses
    // /missing, which shows that on_head is also called for a 404.
    for (const auto& c : cases) {
        auto r = http::get_stream(c.req, c.handlers);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().kind, c.kind) << c.name << ": " << r.error().message;
        EXPECT_NE(r.error().message.find(c.text_part), std::string::npos) << c.name << ": " << r.error().message;
    }
}

// The head of the final answer is handed out as soon as its header block ends, before any of its
// body: here the server sends its body only once the client has seen the head. Heads of followed
// redirects are not handed out.
TEST(HttpHead, ArrivesBeforeTheBodyAndOnlyForTheFinalAnswer) {
    LoopbackServer srv;
    // The first flag lets the server send its body; the second records that the server gave up
    // waiting for it.
    std::atomic<bool> head_seen{false}, waited_in_vain{false};
    srv.server.Get("/gated", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/zip", [&](std::size_t, httplib::DataSink& sink) {
            // Waits at most 3,000 times 10 ms, about 30 seconds. A client that holds the head back
            // until data arrives then fails on waited_in_vain instead of blocking for good.
            for (int i = 0; i < 3000 && !head_seen; ++i) std::this_thread::sleep_for(10ms);
            if (!head_seen) waited_in_vain = true;
            sink.write("body", 4);
            sink.done();
            return true;
        });
    });
    srv.server.Get("/hop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/gated"); });
    srv.start();
    // Collects each status handed out. The expected single 200 proves that the redirect's own head
    // was kept back.
    std::vector<int> heads;
    std::string body;
    http::StreamHandlers h;
    h.on_head = [&](const http::ResponseHead& head) {
        heads.push_back(head.status);
        EXPECT_TRUE(body.empty());
        head_seen = true;
        return true;
    };
    h.on_data = [&](std::string_view b) {
        body.append(b);
        return true;
    };
    auto r = http::get_stream({.url = srv.url("/hop")}, h);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_FALSE(waited_in_vain);
    EXPECT_EQ(heads, std::vector<int>{200});
    EXPECT_EQ(body, "body");
}

// A transfer that receives nothing for the stall time ends as a stall, told apart from the overall
// time-out.
TEST(HttpHead, ASilenceAfterTheHeadIsAStall) {
    LoopbackServer srv;
    std::atomic<bool> done{false};
    srv.server.Get("/silent", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/zip", [&](std::size_t, httplib::DataSink&) {
            // Sends nothing for up to 30 seconds, far longer than the stall time of 1 second,
            // unless the test ends the wait earlier.
            for (int i = 0; i < 3000 && !done; ++i) std::this_thread::sleep_for(10ms);
            return false;
        });
    });
    srv.start();
    bool head = false;
    // The overall limit of 60 seconds is far off, so only the stall limit can end this transfer.
    // Both limits share the kind Timeout, and the cause is what tells them apart.
    auto r = http::get_stream({.url = srv.url("/silent"), .timeout = 60s, .stall_timeout = 1s},
                              {.on_head = [&](const http::ResponseHead&) { return head = true; }});
    // Set before the assertions, because a failing ASSERT leaves the test and the handler would go
    // on waiting.
    done = true;
    ASSERT_FALSE(r);
    // The head did arrive, so the silence came in the body and not before the answer.
    EXPECT_TRUE(head);
    EXPECT_EQ(r.error().kind, http::ErrorKind::Timeout);
    EXPECT_EQ(r.error().cause, http::ErrorCause::Stalled);
    EXPECT_EQ(r.error().message, "nothing arrived for 1 s");
}

// The network library is opened on the first transfer. A damaged one (a file of that name that is
// no library, found first on the library path) fails the transfer with a clear network error.
TEST(HttpLibrary, ADamagedLibraryFailsTheTransferWithAClearMessage) {
    const auto dir = vyre::testing::current_home().root() / "libs";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "libcurl.so.4") << "not a library\n";
    // The library path is read when a process starts: the check runs in a fresh one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ::setenv("LD_LIBRARY_PATH", dir.c_str(), 1);
    // The child exits with 0 only for the expected error and otherwise prints what it got. A
    // refused connection would be of kind Network as well, so the start of the message is what
    // proves that loading the library failed.
    EXPECT_EXIT(
        {
            auto r = http::get({.url = "http://127.0.0.1:9/"});
            const bool clear = !r && r.error().kind == http::ErrorKind::Network &&
                               r.error().message.starts_with("The network library (libcurl.so.4) could not be loaded");
            if (!clear) std::fprintf(stderr, "answer: %s\n", r ? "a response" : r.error().message.c_str());
            std::_Exit(clear ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    ::unsetenv("LD_LIBRARY_PATH");
}

TEST(HttpReason, CanonicalPhrases) {
    EXPECT_EQ(http::canonical_reason(404), "Not Found");
    EXPECT_EQ(http::canonical_reason(500), "Internal Server Error");
    // A status without a standard phrase gives an empty text, not an error.
    EXPECT_EQ(http::canonical_reason(299), "");
}

} // namespace

TEST(HttpMethods, SendsTheMethodTheBodyAndItsLength) {
    LoopbackServer srv;
    // Sends back what arrived as method, content type, content length and body, parted by bars, so
    // one comparison covers the whole request. The status 201 shows that the answer came from this
    // handler.
    auto echo = [](const httplib::Request& req, httplib::Response& res) {
        res.status = 201;
        res.set_content(req.method + "|" + req.get_header_value("Content-Type") + "|" +
                            req.get_header_value("Content-Length") + "|" + req.body,
                        "text/plain");
    };
    srv.server.Put("/m", echo);
    srv.server.Post("/m", echo);
    srv.server.Delete("/m", echo);
    srv.server.Get("/m", echo);
    srv.start();
    struct Case {
        http::Method method;
        std::optional<std::string> body;
        std::string expected;
    } cases[] = {
        {http::Method::Put, std::string(R"({"a":1})"), R"(PUT|application/json|7|{"a":1})"},
        {http::Method::Put, std::nullopt, "PUT|application/json|0|"},
        {http::Method::Post, std::string("a=1&b=%20"), "POST|application/json|9|a=1&b=%20"},
        {http::Method::Post, std::nullopt, "POST|application/json|0|"},
        {http::Method::Delete, std::string("x"), "DELETE|application/json|1|x"},
        {http::Method::Get, std::string("ignored"), "GET|application/json||"},
    };
    // PUT and POST without a body still announce a length of 0. GET drops the body it was given
    // and sends no length at all, so its last two fields are empty. The other lengths count bytes:
    // {"a":1} is 7 and a=1&b=%20 is 9, sent as it stands without decoding.
    for (const auto& c : cases) {
        auto r = http::send({.url = srv.url("/m"),
                             .method = c.method,
                             .body = c.body,
                             .headers = {{"Content-Type", "application/json"}}});
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->status, 201);
        EXPECT_EQ(r->body, c.expected);
    }
}
