#pragma once
// A fake music service on 127.0.0.1 for tests: the Web API under /v1 and the accounts service's
// token endpoint, with scripted answers and a record of every request. start() points the
// program's music addresses at it through the environment.
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <vyre/testing/loopback_server.hpp>

#include "vyre/testing/temp_home.hpp"

namespace ac::music::testing {

struct Seen {
    std::string method;
    std::string target; // path and query as sent
    std::string body;
    std::string authorization;
    std::string user_agent;
    std::string content_type;
    bool has_content_type = false;
};

struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
};

class FakeMusicService {
public:
    vyre::testing::LoopbackServer srv;

    FakeMusicService() {
        auto api = [this](const httplib::Request& req, httplib::Response& res) { serve_api(req, res); };
        srv.server.Get(R"(/v1/.*)", api);
        srv.server.Put(R"(/v1/.*)", api);
        srv.server.Post(R"(/v1/.*)", api);
        srv.server.Delete(R"(/v1/.*)", api);
        srv.server.Post("/api/token", [this](const httplib::Request& req, httplib::Response& res) { serve_token(req, res); });
    }

    void start() {
        srv.start();
        vyre::testing::set_env("VYRE_MUSIC_API_BASE", srv.url("/v1"));
        vyre::testing::set_env("VYRE_MUSIC_ACCOUNTS_BASE", srv.url(""));
        vyre::testing::set_env("VYRE_MUSIC_DEVELOPER_BASE", "http://developer.invalid");
    }

    // Answers for "METHOD /path?query" (or "METHOD /path" for any query), used in order; the last
    // one stays. Without a script a request answers 204 with no body.
    void script(const std::string& key, std::vector<Reply> replies) {
        std::lock_guard l(mu);
        api_script[key] = std::deque<Reply>(replies.begin(), replies.end());
    }
    // Answers of the token endpoint, used in order; without one it issues a fresh access token
    // ("at-1", "at-2", ...) valid for an hour, and for a code exchange a refresh token too.
    void script_token(std::vector<Reply> replies) {
        std::lock_guard l(mu);
        token_script = std::deque<Reply>(replies.begin(), replies.end());
    }
    // Makes every token issued so far invalid (the next API call gets a 401).
    void expire_tokens() {
        std::lock_guard l(mu);
        accepted.clear();
    }
    void accept_token(const std::string& t) {
        std::lock_guard l(mu);
        accepted.insert(t);
    }

    std::vector<Seen> api_seen() {
        std::lock_guard l(mu);
        return api;
    }
    std::vector<Seen> token_seen() {
        std::lock_guard l(mu);
        return tokens;
    }
    std::function<void()> on_token_request; // runs before the token endpoint answers (tests)
    int token_delay_ms = 0;

    std::mutex mu;
    std::map<std::string, std::deque<Reply>> api_script;
    std::deque<Reply> token_script;
    std::set<std::string> accepted;
    std::vector<Seen> api, tokens;
    int issued = 0;

private:
    static Seen seen_of(const httplib::Request& req) {
        Seen s{req.method, req.target, req.body, req.get_header_value("Authorization"),
               req.get_header_value("User-Agent"), req.get_header_value("Content-Type"),
               req.has_header("Content-Type")};
        if (s.target.starts_with("/v1")) s.target = s.target.substr(3);
        return s;
    }

    static void put(httplib::Response& res, const Reply& r) {
        res.status = r.status;
        if (!r.body.empty()) res.set_content(r.body, r.content_type.c_str());
    }

    void serve_api(const httplib::Request& req, httplib::Response& res) {
        Seen s = seen_of(req);
        std::lock_guard l(mu);
        api.push_back(s);
        std::string token = s.authorization.starts_with("Bearer ") ? s.authorization.substr(7) : "";
        if (!accepted.contains(token)) {
            put(res, {401, R"({"error":{"status":401,"message":"The access token expired"}})"});
            return;
        }
        std::string path = s.target.substr(0, s.target.find('?'));
        for (const std::string& key : {s.method + " " + s.target, s.method + " " + path}) {
            auto it = api_script.find(key);
            if (it == api_script.end() || it->second.empty()) continue;
            Reply r = it->second.front();
            if (it->second.size() > 1) it->second.pop_front();
            put(res, r);
            return;
        }
        res.status = 204;
    }

    void serve_token(const httplib::Request& req, httplib::Response& res) {
        if (on_token_request) on_token_request();
        if (token_delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(token_delay_ms));
        std::lock_guard l(mu);
        tokens.push_back(seen_of(req));
        if (!token_script.empty()) {
            Reply r = token_script.front();
            if (token_script.size() > 1) token_script.pop_front();
            // A scripted success still makes its access token valid.
            if (r.status == 200) {
                auto pos = r.body.find("\"access_token\":\"");
                if (pos != std::string::npos) {
                    auto start = pos + 16;
                    accepted.insert(r.body.substr(start, r.body.find('"', start) - start));
                }
            }
            put(res, r);
            return;
        }
        std::string at = "at-" + std::to_string(++issued);
        accepted.insert(at);
        std::string body = R"({"access_token":")" + at + R"(","token_type":"Bearer","expires_in":3600)";
        if (req.body.find("grant_type=authorization_code") != std::string::npos)
            body += R"(,"refresh_token":"rt-)" + std::to_string(issued) + "\"";
        body += "}";
        put(res, {200, body});
    }
};

} // namespace ac::music::testing
