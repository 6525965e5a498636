/*
 * Tests the HTTP bridge over real connections to a loopback port, with a small command host behind
 * it. Where commands or events are involved, the client runs in a second thread while the test's
 * own thread runs the main loop, so that work handed to the main thread can be done. The client
 * ends by setting stop and waking the loop, after which the test joins it and stops the bridge.
 * The asset test runs no loop and sends its requests from the test thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <httplib.h>

#include "ac/core/json.hpp"
#include "app/executor.hpp"
#include "app/host/http_bridge.hpp"
#include "picture_codec.hpp"
#include "vyre/testing/temp_home.hpp"

namespace app::host {
namespace {

// Commands: "echo" answers its arguments and pushes them as the event "echoed".
class EchoHost final : public CommandHost {
public:
    // Returns false for an unknown name without calling done, which leaves the "not found" answer
    // to the caller. For echo, the event goes out before the answer, both within this call.
    bool invoke(std::string_view name, Json args, AnswerFn done) override {
        if (name != "echo") return false;
        if (sink_) sink_("echoed", args);
        done(args);
        return true;
    }
    void set_event_sink(EventFn sink) override { sink_ = std::move(sink); }

private:
    // Empty until the bridge sets it, which is why invoke tests it first.
    EventFn sink_;
};

// An empty table, so that any page request ends in the 500 answer. The bridges get it by name and
// it outlives them all.
const EmbeddedAssets kNoFiles{};

TEST(HttpBridge, TokenInvokeAndEvents) {
    LoopMainThread main;
    EchoHost commands;
    AssetScope scope;
    HttpBridge bridge(commands, main, kNoFiles, scope);
    auto url = bridge.start();
    ASSERT_TRUE(url) << url.error();
    // The port is taken from the text after the last colon; stoi stops at the first character that
    // is not a digit, so anything behind the port does no harm.
    const int port = std::stoi(url->substr(url->rfind(':') + 1));
    // Atomic because the client thread sets it while the main loop reads it.
    std::atomic<bool> stop{false};
    std::thread client([&] {
        httplib::Client c("127.0.0.1", port);
        // Without the token nothing is served.
        EXPECT_EQ(c.Get("/")->status, 403);
        // The body is a valid call, so the 403 can come from nothing but the missing token.
        EXPECT_EQ(c.Post("/__vyre/invoke", R"({"cmd":"echo","args":"{}"})", "application/json")->status, 403);
        EXPECT_EQ(c.Get("/?token=wrong")->status, 403);

        httplib::Headers cookie{{"Cookie", "vyre_token=" + bridge.token()}};
        // The events stream, read on its own connection.
        std::string events;
        // Reading the stream blocks until the receiver returns false, so it needs a thread of its
        // own beside the calls below.
        std::thread listener([&] {
            httplib::Client l("127.0.0.1", port);
            l.Get("/__vyre/events", cookie, [&](const char* data, size_t n) {
                events.append(data, n);
                // A blank line ends an event in the stream. Returning false then closes the
                // connection and lets the join below finish.
                return events.find("\n\n") == std::string::npos;
            });
        });
        // Gives the stream time to open before the call that pushes the event.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // args is JSON text within JSON, hence the escaped quotes; the answer holds it as a real
        // object.
        auto r = c.Post("/__vyre/invoke", cookie, R"({"cmd":"echo","args":"{\"a\":[1,2]}"})", "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->body, R"({"ok":true,"value":{"a":[1,2]}})");
        // Answers are never compressed, whatever the client accepts.
        httplib::Headers compressed = cookie;
        compressed.emplace("Accept-Encoding", "br, gzip, deflate");
        r = c.Post("/__vyre/invoke", compressed, R"({"cmd":"echo","args":"{\"a\":[1,2]}"})", "application/json");
        ASSERT_TRUE(r);
        // httplib gives an empty text for a header that is absent.
        EXPECT_EQ(r->get_header_value("Content-Encoding"), "");
        EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
        EXPECT_EQ(r->body, R"({"ok":true,"value":{"a":[1,2]}})");
        r = c.Post("/__vyre/invoke", cookie, R"({"cmd":"nope"})", "application/json");
        // A failed command is told by ok and error in the body, in the same words PageBridge uses.
        EXPECT_EQ(r->body, R"({"ok":false,"error":"command nope not found"})");
        // Setting the title is not in the list of allowed plugin calls, although reading it is.
        r = c.Post("/__vyre/invoke", cookie, R"({"cmd":"plugin:window|set_title"})", "application/json");
        EXPECT_EQ(r->body, R"({"ok":false,"error":"plugin:window|set_title not allowed"})");
        // The listener writes to events without a lock, so the text is read after the join.
        listener.join();
        EXPECT_NE(events.find(R"(data: {"event":"echoed","payload":{"a":[1,2]}})"), std::string::npos) << events;

        // The page with an empty table: the 500 answer, no policy.
        auto page = c.Get("/?token=" + bridge.token());
        EXPECT_EQ(page->status, 500);
        // Even with the 500 answer the token from the address is turned into a cookie, one that
        // page scripts cannot read.
        EXPECT_NE(page->get_header_value("Set-Cookie").find("HttpOnly"), std::string::npos);
        // Set before the wake: a loop woken earlier would find the condition still false and could
        // go back to waiting.
        stop = true;
        main.wake();
    });
    main.run_until([&] { return stop.load(); });
    // The client uses the bridge and other locals by reference, so it has to end before they go.
    client.join();
    bridge.stop();
}

// A test pushes the window's drag events: with the token, the four names only, paths as texts.
TEST(HttpBridge, DragEventsFromATest) {
    LoopMainThread main;
    EchoHost commands;
    AssetScope scope;
    HttpBridge bridge(commands, main, kNoFiles, scope);
    auto url = bridge.start();
    ASSERT_TRUE(url) << url.error();
    const int port = std::stoi(url->substr(url->rfind(':') + 1));
    std::atomic<bool> stop{false};
    std::thread client([&] {
        httplib::Client c("127.0.0.1", port);
        httplib::Headers cookie{{"Cookie", "vyre_token=" + bridge.token()}};
        const std::string drop = R"({"event":"drag-drop","payload":{"paths":["/a.zip","/b"]}})";
        // The same body is accepted further down with the cookie, so the refusal is about the
        // token alone.
        EXPECT_EQ(c.Post("/__vyre/drag", drop, "application/json")->status, 403);
        // A correct body under the wrong content type is refused with 415, apart from the 400 for
        // bad content.
        EXPECT_EQ(c.Post("/__vyre/drag", cookie, drop, "text/plain")->status, 415);
        // In turn: a name that is not a drag event, a path that is a number, a payload that is not
        // an object, no event name, an array, and JSON that is cut short.
        for (const char* bad : {R"({"event":"mod-progress","payload":{}})", R"({"event":"drag-drop","payload":{"paths":[1]}})",
                                R"({"event":"drag-drop","payload":"x"})", R"({"payload":{}})", "[]", "{"})
            EXPECT_EQ(c.Post("/__vyre/drag", cookie, bad, "application/json")->status, 400) << bad;
        std::string events;
        std::thread listener([&] {
            httplib::Client l("127.0.0.1", port);
            l.Get("/__vyre/events", cookie, [&](const char* data, size_t n) {
                events.append(data, n);
                return events.find("\n\n") == std::string::npos;
            });
        });
        // As above, the stream must be open before the drop is pushed.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(c.Post("/__vyre/drag", cookie, drop, "application/json")->status, 200);
        listener.join();
        // The payload reaches the stream unchanged, with the paths in their order.
        EXPECT_NE(events.find(R"(data: {"event":"drag-drop","payload":{"paths":["/a.zip","/b"]}})"), std::string::npos) << events;
        stop = true;
        main.wake();
    });
    main.run_until([&] { return stop.load(); });
    client.join();
    bridge.stop();
}

// Another page on this machine (another port is the same site to a browser, so the cookie goes
// along) cannot drive the bridge, and a form post cannot either.
TEST(HttpBridge, RefusesOtherPagesAndNonJsonPosts) {
    LoopMainThread main;
    EchoHost commands;
    AssetScope scope;
    HttpBridge bridge(commands, main, kNoFiles, scope);
    auto url = bridge.start();
    ASSERT_TRUE(url) << url.error();
    const int port = std::stoi(url->substr(url->rfind(':') + 1));
    // The origin a browser would send for the bridge's own page; the table below varies it by port
    // and site.
    const std::string own = "http://127.0.0.1:" + std::to_string(port);
    std::atomic<bool> stop{false};
    std::thread client([&] {
        httplib::Client c("127.0.0.1", port);
        struct Case {
            const char* name;
            httplib::Headers headers;
            const char* content_type;
            int status;
        };
        // Requests without browser headers pass, so tools can call the bridge; where Origin or
        // Sec-Fetch-Site is present it must fit the bridge's own page. The content type is judged
        // separately, with 415, and may carry a charset.
        const Case cases[] = {
            {"own page", {{"Origin", own}, {"Sec-Fetch-Site", "same-origin"}}, "application/json", 200},
            {"tool without browser headers", {}, "application/json; charset=utf-8", 200},
            {"other port", {{"Origin", "http://127.0.0.1:" + std::to_string(port + 1)}}, "application/json", 403},
            {"same site", {{"Sec-Fetch-Site", "same-site"}}, "application/json", 403},
            {"cross site", {{"Sec-Fetch-Site", "cross-site"}, {"Origin", "https://example.org"}}, "application/json", 403},
            {"opaque origin", {{"Origin", "null"}}, "application/json", 403},
            {"form post", {{"Sec-Fetch-Site", "same-origin"}}, "application/x-www-form-urlencoded", 415},
            {"plain text post", {}, "text/plain", 415},
        };
        for (const auto& cs : cases) {
            SCOPED_TRACE(cs.name);
            httplib::Headers h = cs.headers;
            // The valid cookie goes with every case, so the differing statuses come from the other
            // headers.
            h.emplace("Cookie", "vyre_token=" + bridge.token());
            auto r = c.Post("/__vyre/invoke", h, R"({"cmd":"echo","args":"{}"})", cs.content_type);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status, cs.status) << r->body;
        }
        // A page of another site cannot start with the token either.
        auto page = c.Get("/?token=" + bridge.token(), httplib::Headers{{"Sec-Fetch-Site", "cross-site"}});
        EXPECT_EQ(page->status, 403);
        stop = true;
        main.wake();
    });
    main.run_until([&] { return stop.load(); });
    client.join();
    bridge.stop();
}

// Many open event streams (tabs, reloads) never take the threads that calls need.
TEST(HttpBridge, EventStreamsDoNotStarveCalls) {
    LoopMainThread main;
    EchoHost commands;
    AssetScope scope;
    HttpBridge bridge(commands, main, kNoFiles, scope);
    auto url = bridge.start();
    ASSERT_TRUE(url) << url.error();
    const int port = std::stoi(url->substr(url->rfind(':') + 1));
    httplib::Headers cookie{{"Cookie", "vyre_token=" + bridge.token()}};
    std::atomic<bool> stop{false};
    std::thread client([&] {
        std::vector<std::thread> listeners;
        // Counts streams that have finished; the listener threads raise it while the client thread
        // reads it.
        std::atomic<int> ended{0};
        for (int i = 0; i < 12; ++i) {
            listeners.emplace_back([&] {
                httplib::Client l("127.0.0.1", port);
                // Longer than the test should take, so a stream that ends before the check was
                // closed by the bridge, not by this timeout.
                l.set_read_timeout(std::chrono::seconds(20));
                // This runs when data arrives, so a silent stream does not notice stop by itself.
                l.Get("/__vyre/events", cookie, [&](const char*, size_t) { return !stop.load(); });
                ++ended;
            });
            // Spacing the starts makes it clear which streams are the oldest.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        httplib::Client c("127.0.0.1", port);
        // If the streams held all the threads, the call would time out here and give no result
        // instead of hanging the test.
        c.set_read_timeout(std::chrono::seconds(5));
        auto r = c.Post("/__vyre/invoke", cookie, R"({"cmd":"echo","args":"{\"n\":1}"})", "application/json");
        ASSERT_TRUE(r) << "the call got no answer";
        EXPECT_EQ(r->body, R"({"ok":true,"value":{"n":1}})");
        // The oldest streams were ended to make room; the newest stay open.
        EXPECT_GE(ended.load(), 8);
        stop = true;
        main.wake();
        // Stopped before the joins, because the streams still open end with the bridge; joining
        // first would wait for their read timeout. The test thread calls stop again at the end, so
        // it must bear a second call.
        bridge.stop();
        for (auto& t : listeners) t.join();
    });
    main.run_until([&] { return stop.load(); });
    client.join();
    bridge.stop();
}

// The grid asks for its pictures with a width: a preview comes smaller, from the bridge's cache.
TEST(HttpBridge, AssetsWithAWidthComeCardSize) {
    namespace fs = std::filesystem;
    const fs::path game = vyre::testing::make_temp_dir("game");
    // The space in the folder name checks that the path survives encoding in the query.
    const fs::path preview = game / "content/cars/a car/skins/red/preview.jpg";
    // One even grey: the test is about sizes and bytes, not what the picture shows.
    Pixels pixels{1920, 1080, 3, std::vector<unsigned char>(1920 * 1080 * 3, 120)};
    const std::string original = *encode_jpeg(pixels, 90);
    vyre::testing::write_text(preview, original);
    // A real picture just outside the allowed folder, so that its refusal below cannot be due to a
    // missing file.
    vyre::testing::write_text(game / "../secret.jpg", original);

    LoopMainThread main;
    EchoHost commands;
    AssetScope scope;
    scope.allow_dir(game);
    // Declared before the bridge, which gets a pointer to it, so it is destroyed after the bridge.
    Thumbnails thumbnails(vyre::testing::make_temp_dir("cache"));
    HttpBridge bridge(commands, main, kNoFiles, scope, &thumbnails);
    auto url = bridge.start();
    ASSERT_TRUE(url) << url.error();
    httplib::Client c("127.0.0.1", std::stoi(url->substr(url->rfind(':') + 1)));
    httplib::Headers cookie{{"Cookie", "vyre_token=" + bridge.token()}};
    const auto get = [&](const fs::path& p, const std::string& query) {
        return c.Get("/__vyre/asset?path=" + httplib::detail::encode_query_param(vyre::platform::path_utf8(p)) + query, cookie);
    };

    auto card = get(preview, "&width=600");
    ASSERT_TRUE(card);
    EXPECT_EQ(card->status, 200);
    EXPECT_EQ(card->get_header_value("Content-Type"), "image/jpeg");
    auto info = picture_info(card->body);
    ASSERT_TRUE(info);
    // 600 is rounded up to the listed width 768, and the height follows as 1080 * 768 / 1920 =
    // 432.
    EXPECT_EQ(info->width, 768);
    EXPECT_EQ(info->height, 432);
    // One copy was encoded, which shows that the smaller picture came from this cache object.
    EXPECT_EQ(thumbnails.made(), 1u);

    auto full = get(preview, "");
    ASSERT_TRUE(full);
    // Without a width the file comes back byte for byte, not encoded anew.
    EXPECT_EQ(full->body, original);
    EXPECT_EQ(get(game / "../secret.jpg", "&width=600")->status, 403);
    // Making the copy must leave the game's own file untouched.
    EXPECT_EQ(vyre::testing::read_text(preview), original);
    bridge.stop();
}

} // namespace
} // namespace app::host
