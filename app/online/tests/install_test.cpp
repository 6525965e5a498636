/*
 * Covers the decoding of content requests, the naming of runs, and whole download runs against a
 * web server on the loopback address with a temporary game folder. The runs need no valid archive:
 * one serves a broken zip to see the error text and the cleanup, the other serves filler bytes to
 * count progress events. Time is replaced through the options, so the spacing of events is tested
 * without waiting.
 */
#include "app/online/install.hpp"

#include <gtest/gtest.h>

#include "vyre/testing/loopback_server.hpp"
#include "vyre/testing/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using app::online::decode_content_requests;
using Json = nlohmann::ordered_json;

// The first element has its keys in reverse order plus an unknown one, the second uses the array
// form; both must be accepted.
TEST(ContentRequests, Decoding) {
    auto ok = decode_content_requests(Json::parse(R"([{"label":"L","url":"u","x":1},["u2","L2"]])"));
    ASSERT_TRUE(ok) << ok.error();
    ASSERT_EQ(ok->size(), 2u);
    EXPECT_EQ((*ok)[0].url, "u");
    EXPECT_EQ((*ok)[1].label, "L2");

    // The array lengths 1 and 3 surround the valid 2. In the last row the list is fine but its
    // element is a bare string, which is neither form of a request.
    const std::pair<const char*, const char*> bad[] = {
        {R"([{"url":"u"}])", "missing field `label`"},
        {R"([["u"]])", "invalid length 1, expected struct ContentRequest with 2 elements"},
        {R"([["u","l","x"]])", "invalid length 3, expected struct ContentRequest with 2 elements"},
        {R"([{"url":1,"label":"l"}])", "invalid type: integer `1`, expected a string"},
        {R"(["u"])", "invalid type: string \"u\", expected struct ContentRequest with 2 elements"},
    };
    for (const auto& [text, message] : bad) {
        auto r = decode_content_requests(Json::parse(text));
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error(), message) << text;
    }
}

// The counter is shared by the whole process, and other tests may have started runs before this
// one. So the test checks the prefix and the difference, not exact tokens.
TEST(OnlineRun, RunsInTheSameSecondGetTheirOwnFolders) {
    const std::string a = app::online::online_run_token(1700000000);
    const std::string b = app::online::online_run_token(1700000000);
    EXPECT_NE(a, b);
    // The run folder "online-<token>" never equals a scan job "online-<token>-<i>" of another run.
    for (const auto& t : {a, b}) {
        // A dash would make the names ambiguous, because job ids append "-<i>" to the token.
        EXPECT_TRUE(t.starts_with("1700000000")) << t;
        EXPECT_EQ(t.find('-'), std::string::npos) << t;
    }
}

TEST(OnlineRun, AnUnreadableArchiveGivesTheScansWarningAndLeavesNothing) {
    vyre::testing::LoopbackServer srv;
    srv.server.Get("/broken.zip", [](const httplib::Request&, httplib::Response& res) {
        // The body opens with the zip signature but no archive follows, so the download itself
        // succeeds and the failure comes from the scan.
        res.set_content(std::string("PK\x03\x04 not really a zip", 22), "application/zip");
    });
    srv.start();
    const fs::path game = vyre::testing::make_temp_dir("game");
    fs::create_directories(game / "content" / "cars");
    std::atomic<bool> cancel{false};
    std::vector<app::online::OnlineInstallProgress> events;
    auto results = app::online::download_server_content(game, {{srv.url("/broken.zip"), "Broken"}}, cancel,
                                                        [&](const auto& p) { events.push_back(p); });
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].ok);
    ASSERT_TRUE(results[0].message);
    // Named by the file the player asked for, not by where it lay in the staging folder.
    EXPECT_TRUE(results[0].message->starts_with("broken.zip: ")) << *results[0].message;
    // The staging folder's name and the game path are looked for separately, since cutting only
    // the front of a path would still leave the staging name in the text.
    EXPECT_EQ(results[0].message->find(".vizido-staging"), std::string::npos) << *results[0].message;
    EXPECT_EQ(results[0].message->find(game.string()), std::string::npos) << *results[0].message;
    // A link to open is offered only when the download turned out to be a web page; here a file
    // arrived.
    EXPECT_FALSE(results[0].open_url);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().stage, "done");
    // The closing event carries the number of requests as its index, here 1 of 1, although no item
    // was installed.
    EXPECT_EQ(events.back().index, 1u);
    std::error_code ec;
    // The staging folder itself may stay behind, but it must hold neither the run folder nor the
    // scan's job folder.
    EXPECT_TRUE(!fs::exists(game / "content" / ".vizido-staging") ||
                fs::is_empty(game / "content" / ".vizido-staging", ec));
}

// A download of many blocks sends its "download" events a few times a second, not once per block:
// with a clock that stands still only the start, the first bytes and the final count go out; with a
// clock that moves past the spacing between blocks, every block may.
TEST(OnlineRun, DownloadEventsAreSpacedInTime) {
    // 2 MiB, sent below in pieces of 16 KiB, makes 128 writes, far more than the events expected
    // from a clock that stands still.
    const std::string body(2 << 20, 'z');
    vyre::testing::LoopbackServer srv;
    srv.server.Get("/big.zip", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(body.size(), "application/zip", [&](std::size_t off, std::size_t, httplib::DataSink& sink) {
            return sink.write(body.data() + off, std::min<std::size_t>(16 << 10, body.size() - off));
        });
    });
    srv.start();
    const fs::path game = vyre::testing::make_temp_dir("game");
    fs::create_directories(game / "content" / "cars");
    std::atomic<bool> cancel{false};
    auto download_events = [&](std::chrono::milliseconds step) {
        app::online::ServerContentOptions options;
        // The time point is held through a shared pointer, so copies of the `now` function keep
        // advancing the same clock.
        auto t = std::make_shared<std::chrono::steady_clock::time_point>();
        // Each reading moves the clock by `step`; a step of 0 makes it stand still.
        options.now = [t, step] { return *t += step; };
        // The filler bytes are no archive, so the run fails after the download. Its result is
        // dropped and only the "download" events are kept.
        std::vector<app::online::OnlineInstallProgress> events;
        (void)app::online::download_server_content(game, {{srv.url("/big.zip"), "Big"}}, cancel,
                                                   [&](const auto& p) { if (p.stage == "download") events.push_back(p); },
                                                   options);
        return events;
    };
    auto still = download_events(std::chrono::milliseconds(0));
    // The three events are the announcement with 0 bytes, the first bytes, and the full count. All
    // the blocks between them fall within the spacing and are held back.
    ASSERT_EQ(still.size(), 3u);
    EXPECT_EQ(still[0].done, 0u);
    EXPECT_GT(still[1].done, 0u);
    EXPECT_LT(still[1].done, body.size());
    EXPECT_EQ(still[2].done, body.size());
    EXPECT_EQ(still[2].total, body.size());

    // A step equal to the spacing is enough, because an event is held back only when less time
    // than that has passed.
    auto moving = download_events(app::online::kDownloadProgressEvery);
    EXPECT_GT(moving.size(), 3u);
    EXPECT_EQ(moving.back().done, body.size());
}

} // namespace
