#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "app/csp/commands.hpp"
#include "app/testing/harness.hpp"
#include "vyre/testing/loopback_server.hpp"
#include "vyre/testing/temp_home.hpp"

namespace fs = std::filesystem;
using app::Json;
using app::testing::Harness;
using app::testing::make_game;
using app::testing::show;
using vyre::testing::write_text;

namespace {

// A fake release service whose list the test sets; VYRE_CSP_SERVICE_BASE points at it.
struct CspFixture : ::testing::Test {
    Harness h;
    fs::path game;
    vyre::testing::LoopbackServer srv;
    std::mutex mu;
    std::string list = "[]";
    void SetUp() override {
        game = make_game();
        h.state.settings.with([&](app::Settings& s) { s.ac_root = game; });
        srv.server.Get("/app/cm/patch/manifest", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mu);
            res.set_content(list, "application/json");
        });
        srv.start();
        ::setenv("VYRE_CSP_SERVICE_BASE", srv.url("/app/cm/").c_str(), 1);
    }
    void TearDown() override { ::unsetenv("VYRE_CSP_SERVICE_BASE"); }
    void serve(std::string text) {
        std::lock_guard lock(mu);
        list = std::move(text);
    }
    std::vector<std::string> cached() {
        std::vector<std::string> v;
        for (const auto& r : h.state.feature<app::csp::CspState>().releases.get()) v.push_back(r.version);
        return v;
    }
};

TEST_F(CspFixture, CheckAnswersAndKeepsTheList) {
    fs::create_directories(game / "extension" / "config");
    write_text(game / "dwrite.dll", "MZ");
    write_text(game / "extension" / "config" / "data_manifest.ini", "[VERSION]\r\nSHADERS_PATCH=0.2.4\r\nSHADERS_PATCH_BUILD= 3000 \r\n");
    serve(R"([{"version":"0.2.3","build":2900,"tags":["recommended"]},
              {"version":"0.2.5","build":3100,"size":100,"chunk":"fx","chunkSize":20,"tags":["tested","x"]}])");
    EXPECT_EQ(show(h.call("csp_check")),
              R"(ok:{"installed":{"version":"0.2.4","build":3000,"chunk":null},"latest":{"version":"0.2.3","build":2900,"total_size":0,"tags":["recommended"]},"update_available":false})");
    EXPECT_EQ(cached(), (std::vector<std::string>{"0.2.5", "0.2.3"}));
    serve(R"([{"version":"0.2.5","build":3100,"size":100,"chunk":"fx","chunkSize":20,"tags":["tested"]}])");
    EXPECT_EQ(show(h.call("csp_check")),
              R"(ok:{"installed":{"version":"0.2.4","build":3000,"chunk":null},"latest":{"version":"0.2.5","build":3100,"total_size":120,"tags":["tested"]},"update_available":true})");
    // A bad list and a dead service leave the cache as it was.
    serve(R"([{"version":"x","build":-1}])");
    auto bad = show(h.call("csp_check"));
    EXPECT_TRUE(bad.starts_with("error:Could not reach the CSP server: bad release list: ")) << bad;
    EXPECT_EQ(cached(), (std::vector<std::string>{"0.2.5"}));
    ::setenv("VYRE_CSP_SERVICE_BASE", srv.url("/gone/").c_str(), 1);
    EXPECT_EQ(show(h.call("csp_check")), "error:Could not reach the CSP server: http status: 404 Not Found");
    EXPECT_EQ(cached(), (std::vector<std::string>{"0.2.5"}));
    // An empty list empties it; no dwrite.dll means nothing installed.
    ::setenv("VYRE_CSP_SERVICE_BASE", srv.url("/app/cm/").c_str(), 1);
    fs::remove(game / "dwrite.dll");
    serve("[]");
    EXPECT_EQ(show(h.call("csp_check")), R"(ok:{"installed":null,"latest":null,"update_available":false})");
    EXPECT_TRUE(cached().empty());
}

TEST_F(CspFixture, NoGameFolderAndCancel) {
    h.state.settings.with([&](app::Settings& s) { s.ac_root.reset(); });
    EXPECT_EQ(show(h.call("csp_check")), "error:Set your Assetto Corsa folder first.");
    EXPECT_EQ(show(h.call("csp_cancel")), "ok:null");
    EXPECT_TRUE(h.state.feature<app::csp::CspState>().cancel.load());
}

} // namespace
