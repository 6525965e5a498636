// The music page's road end to end: vyre-devhost serves the real core, its invoke endpoint takes
// the commands, a fake music service answers, and the test plays the browser from the "open" lines
// the tool writes to standard error.
#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include <ac/core/json.hpp>
#include <ac/music/client.hpp>
#include <ac/music/login.hpp>
#include <ac/music/testing/fake_service.hpp>
#include <vyre/platform/tcp.hpp>

#include "app/testing/child_process.hpp"
#include "vyre/testing/eventually.hpp"
#include "vyre/testing/temp_home.hpp"
#include "vyre_test_paths_extra.hpp"

using namespace std::chrono_literals;
namespace am = ac::music;

namespace {

const std::string kId = "0123456789abcdefABCDEF0123456789";

// vyre-devhost serve, with its standard output's first line (the address) and every line of its
// standard error (read from the file it goes to).
class Devhost {
public:
    Devhost()
        : err_file_(vyre::testing::make_temp_dir("devhost") / "stderr.txt"),
          child_(std::make_unique<app::testing::Child>(VYRE_DEVHOST_EXE, std::vector<std::string>{"serve", "--port", "0"},
                                                       err_file_)) {
        std::string url = child_->read_line();
        while (!url.empty() && (url.back() == '\n' || url.back() == '\r')) url.pop_back();
        if (url.find("127.0.0.1:") == std::string::npos) throw std::runtime_error("vyre-devhost printed no address");
        auto host = url.find("127.0.0.1:") + 10;
        port_ = std::stoi(url.substr(host));
        token_ = url.substr(url.find("token=") + 6);
    }

    // {"ok":true,"value":...} or {"ok":false,"error":"..."} as compact text.
    std::string invoke(const std::string& cmd, const std::string& args = "{}") {
        httplib::Client cli("127.0.0.1", port_);
        cli.set_read_timeout(60, 0);
        ac::core::json body = {{"cmd", cmd}, {"args", args}};
        auto r = cli.Post(("/__vyre/invoke?token=" + token_).c_str(), ac::core::dump_json(body), "application/json");
        return r ? r->body : "no answer";
    }

    // The target of the n-th "open" line (1-based), waiting for it.
    std::string opened(std::size_t n) {
        std::string found;
        vyre::testing::eventually([&] {
            std::error_code ec;
            if (!std::filesystem::exists(err_file_, ec)) return false;
            std::istringstream lines(vyre::testing::read_text(err_file_));
            std::size_t seen = 0;
            for (std::string l; std::getline(lines, l);) {
                // A line still being written has no line feed yet.
                if (lines.eof()) break;
                if (!l.empty() && l.back() == '\r') l.pop_back();
                if (l.starts_with("open ") && ++seen == n) {
                    found = l.substr(5);
                    return true;
                }
            }
            return false;
        });
        return found;
    }

private:
    std::filesystem::path err_file_;
    std::unique_ptr<app::testing::Child> child_;
    int port_ = 0;
    std::string token_;
};

// Plays the browser coming back from the consent page.
int come_back(std::uint16_t port, const std::string& url) {
    auto q = url.substr(url.find('?') + 1);
    auto state = am::query_param(q, "state");
    if (!state) return 0;
    httplib::Client cli("127.0.0.1", port);
    auto r = cli.Get(("/callback?code=the-code&state=" + am::percent_encode(*state)).c_str());
    return r ? r->status : 0;
}

} // namespace

TEST(MusicEndToEnd, ClientIdLoginInfoPlayerControlLogoutAndACancelledLogin) {
    am::testing::FakeMusicService fake;
    fake.start();
    std::uint16_t port = 0;
    {
        auto l = vyre::platform::tcp::listen_loopback(0);
        ASSERT_TRUE(l);
        port = l->port();
    }
    vyre::testing::set_env("VYRE_MUSIC_LOGIN_PORT", std::to_string(port));
    fake.script("GET /me", {{200, R"({"id":"uid","display_name":"Dri Fter","images":[]})"}});
    fake.script("GET /me/player", {{200, R"({"is_playing":false,"progress_ms":5,"repeat_state":"context"})"}});

    Devhost dh;
    EXPECT_EQ(dh.invoke("spotify_set_client_id", R"({"clientId":")" + kId + R"("})"), R"({"ok":true,"value":null})");

    auto login = std::async(std::launch::async, [&] { return dh.invoke("spotify_login"); });
    auto url = dh.opened(1);
    ASSERT_FALSE(url.empty()) << "no open line";
    EXPECT_TRUE(url.find("/authorize?client_id=" + kId + "&response_type=code") != std::string::npos) << url;
    EXPECT_EQ(come_back(port, url), 200);
    EXPECT_EQ(login.get(), R"({"ok":true,"value":{"id":"uid","name":"Dri Fter","image":null}})");

    auto info = ac::core::json::parse(dh.invoke("spotify_info"));
    EXPECT_EQ(info["value"]["connected"], true);
    EXPECT_EQ(info["value"]["user"]["name"], "Dri Fter");
    EXPECT_EQ(dh.invoke("spotify_player"),
              R"({"ok":true,"value":{"playing":false,"track":null,"progress_ms":5,"shuffle":false,"repeat":"context","device":null,"context_uri":null}})");
    EXPECT_EQ(dh.invoke("spotify_control", R"({"action":{"action":"next"}})"), R"({"ok":true,"value":null})");
    EXPECT_EQ(fake.api_seen().back().method + " " + fake.api_seen().back().target, "POST /me/player/next");
    EXPECT_EQ(dh.invoke("spotify_logout"), R"({"ok":true,"value":null})");
    EXPECT_EQ(ac::core::json::parse(dh.invoke("spotify_info"))["value"]["connected"], false);
    EXPECT_EQ(dh.invoke("spotify_player"), R"({"ok":false,"error":"Spotify is not connected."})");

    // Cancel, then a new login at once: the first ends cancelled, the second gets the port.
    auto first = std::async(std::launch::async, [&] { return dh.invoke("spotify_login"); });
    ASSERT_FALSE(dh.opened(2).empty());
    EXPECT_EQ(dh.invoke("spotify_cancel_login"), R"({"ok":true,"value":null})");
    auto second = std::async(std::launch::async, [&] { return dh.invoke("spotify_login"); });
    EXPECT_EQ(first.get(), R"({"ok":false,"error":"Login cancelled."})");
    auto url3 = dh.opened(3);
    ASSERT_FALSE(url3.empty());
    EXPECT_EQ(come_back(port, url3), 200);
    EXPECT_EQ(second.get(), R"({"ok":true,"value":{"id":"uid","name":"Dri Fter","image":null}})");
    vyre::testing::unset_env("VYRE_MUSIC_LOGIN_PORT");
}
