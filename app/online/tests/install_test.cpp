#include "app/online/install.hpp"

#include <gtest/gtest.h>

#include "vyre/testing/loopback_server.hpp"
#include "vyre/testing/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using app::online::decode_content_requests;
using Json = nlohmann::ordered_json;

TEST(ContentRequests, Decoding) {
    auto ok = decode_content_requests(Json::parse(R"([{"label":"L","url":"u","x":1},["u2","L2"]])"));
    ASSERT_TRUE(ok) << ok.error();
    ASSERT_EQ(ok->size(), 2u);
    EXPECT_EQ((*ok)[0].url, "u");
    EXPECT_EQ((*ok)[1].label, "L2");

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

TEST(OnlineRun, RunsInTheSameSecondGetTheirOwnFolders) {
    const std::string a = app::online::online_run_token(1700000000);
    const std::string b = app::online::online_run_token(1700000000);
    EXPECT_NE(a, b);
    // The run folder "online-<token>" never equals a scan job "online-<token>-<i>" of another run.
    for (const auto& t : {a, b}) {
        EXPECT_TRUE(t.starts_with("1700000000")) << t;
        EXPECT_EQ(t.find('-'), std::string::npos) << t;
    }
}

TEST(OnlineRun, AnUnreadableArchiveGivesTheScansWarningAndLeavesNothing) {
    vyre::testing::LoopbackServer srv;
    srv.server.Get("/broken.zip", [](const httplib::Request&, httplib::Response& res) {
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
    EXPECT_NE(results[0].message->find("broken.zip: "), std::string::npos) << *results[0].message;
    EXPECT_FALSE(results[0].open_url);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().stage, "done");
    EXPECT_EQ(events.back().index, 1u);
    std::error_code ec;
    EXPECT_TRUE(!fs::exists(game / "content" / ".vizido-staging") ||
                fs::is_empty(game / "content" / ".vizido-staging", ec));
}

} // namespace
