/*
 * Runs a local HTTP server that stands in for the native window. Each request first passes a gate
 * for origin and token, then reaches a route for a command, a drag event, an asset, an event
 * stream or, failing those, a front-end file. Commands are posted to the main thread while the
 * server thread waits for the answer. Events go the other way: they are queued per open stream and
 * written by that stream's own server thread. One mutex and one condition variable cover the
 * streams and the shutdown.
 */
#include "app/host/http_bridge.hpp"

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <thread>

#include <httplib.h>
#include <sodium.h>

#include "ac/core/json.hpp"
#include "app/host/bridge_script.hpp"
#include "app/host/page_serving.hpp"
#include "app/host/permissions.hpp"
#include "app/host/thumbnails.hpp"
#include "vyre/platform/text.hpp"

namespace app::host {
namespace {

constexpr std::string_view kCookie = "vyre_token";

// sodium_memcmp reads the same number of bytes from both sides, so the sizes must be equal first.
// It takes the same time wherever the bytes differ. A missing cookie arrives as empty text and
// fails on size.
bool same_token(std::string_view a, const std::string& b) {
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), b.size()) == 0;
}

// Answers the first cookie of that name, or empty text. From "a=1; vyre_token=ab" it skips "a=1",
// drops the space and returns "ab".
std::string cookie_value(const httplib::Request& req, std::string_view name) {
    std::string cookies = req.get_header_value("Cookie");
    std::string_view rest = cookies;
    while (!rest.empty()) {
        size_t end = rest.find(';');
        std::string_view part = rest.substr(0, end);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        // The "=" must follow the name directly, or a cookie named "vyre_token2" would match as
        // well.
        if (part.starts_with(name) && part.size() > name.size() && part[name.size()] == '=')
            return std::string(part.substr(name.size() + 1));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return {};
}

// Answers of the framework operations that have no window behind them here.
Answer headless_plugin_call(std::string_view name) {
    // Permission is checked before anything is answered, so a refused name fails with its message
    // and does not get the null below.
    if (!plugin_call_allowed(name)) return std::unexpected(plugin_refused_message(name));
    if (name == "plugin:window|is_fullscreen" || name == "plugin:window|is_maximized" ||
        name == "plugin:window|is_minimized" || name == "plugin:notification|is_permission_granted")
        return Json(false);
    if (name == "plugin:app|name") return Json("Vyre Ridirad Aduvode");
    // The other allowed operations do nothing here, but the page still gets a successful answer.
    return Json(nullptr);
}

// The state of one event stream. The client list and the stream's callbacks share ownership of it,
// and both fields are touched only under Impl::mutex.
struct EventClient {
    std::deque<std::string> queue;
    bool closed = false;
};

// Each open event stream holds one of the server's threads. Streams beyond this many end the
// oldest (a page reloaded or opened twice), and the pool keeps threads for calls besides them.
constexpr std::size_t kMaxEventStreams = 4;
// Added to the stream limit this gives a pool of 4 + 8 = 12 threads.
constexpr std::size_t kThreadsForCalls = 8;

// "application/json", with or without parameters, in any letter case.
bool is_json_content_type(std::string value) {
    // Cuts the parameters off: "Application/JSON ; charset=utf-8" becomes "Application/JSON ",
    // then loses its space and its capitals and matches.
    if (auto semi = value.find(';'); semi != std::string::npos) value.resize(semi);
    while (!value.empty() && value.back() == ' ') value.pop_back();
    for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return value == "application/json";
}

} // namespace

// One of the window's four drag events with an object payload; where paths are given they are a
// list of texts.
bool drag_event_valid(const auto& body) {
    // The kind of each value is tested before it is read, so a malformed body yields false.
    if (!body.is_object() || !body.contains("event") || !body["event"].is_string()) return false;
    const std::string event = body["event"].template get<std::string>();
    if (event != "drag-enter" && event != "drag-over" && event != "drag-leave" && event != "drag-drop") return false;
    // An event without a payload is valid; the drag route then sends an empty object in its place.
    if (!body.contains("payload")) return true;
    const auto& p = body["payload"];
    if (!p.is_object()) return false;
    if (!p.contains("paths")) return true;
    if (!p["paths"].is_array()) return false;
    for (const auto& path : p["paths"])
        if (!path.is_string()) return false;
    return true;
}

// Turns 32 random bytes into 64 hex digits. sodium_init may be called repeatedly; only a negative
// result means failure, and the program ends then because no token could be relied on.
std::string make_token() {
    if (sodium_init() < 0) std::abort();
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    // Two digits per byte and the closing zero: 65 characters.
    char hex[sizeof bytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return hex;
}

// `mutex` guards `clients`, the fields of each client and `stopping`. The token is fixed at
// construction, and `origin` is written before the server thread starts, so request threads read
// both without the lock.
struct HttpBridge::Impl {
    CommandHost& commands;
    MainThread& main;
    const EmbeddedAssets& assets;
    AssetScope& scope;
    Thumbnails* thumbnails;
    std::string token = make_token();
    httplib::Server server;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable cv;
    std::list<std::shared_ptr<EventClient>> clients;
    bool stopping = false;
    // "http://127.0.0.1:<port>", once bound.
    std::string origin;

    Impl(CommandHost& c, MainThread& m, const EmbeddedAssets& a, AssetScope& s, Thumbnails* t)
        : commands(c), main(m), assets(a), scope(s), thumbnails(t) {}

    // Builds the text once, outside the lock, and gives each stream its own copy. An event sent
    // while no stream is open is dropped, not kept for a later page.
    void push(std::string_view event, const Json& payload) {
        std::string text = ac::core::dump_json(Json{{"event", event}, {"payload", payload}});
        {
            std::lock_guard lock(mutex);
            for (auto& c : clients) c->queue.push_back(text);
        }
        // All streams wait on the same condition variable, so each has to be woken to look at its
        // own queue.
        cv.notify_all();
    }

    // A token in the address is exchanged for a cookie, so the page's later requests need not
    // carry it. A wrong one in the address is no final refusal, since the cookie is still tried.
    bool authorised(const httplib::Request& req, httplib::Response& res) {
        if (req.has_param("token") && same_token(req.get_param_value("token"), token)) {
            res.set_header("Set-Cookie", std::string(kCookie) + "=" + token +
                                             "; Path=/; HttpOnly; SameSite=Strict");
            return true;
        }
        return same_token(cookie_value(req, kCookie), token);
    }

    // Runs a command on the main thread and blocks the calling server thread until its answer
    // comes. Calling it on the main thread would leave that thread waiting for work queued to
    // itself. Framework operations are answered at once, without the main thread.
    Answer call(const std::string& name, std::string args) {
        if (is_plugin_call(name)) return headless_plugin_call(name);
        // Shared because the answer callback may outlive both the posted task and this scope's
        // copy.
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        main.post([this, name, args = std::move(args), promise]() mutable {
            bool known = false;
            try {
                known = commands.invoke_text(name, args,
                                        [promise](Answer a) { promise->set_value(std::move(a)); });
            } catch (const std::exception& e) {
                promise->set_value(std::unexpected(std::string(e.what())));
                return;
            }
            // An unknown name still has to fill the promise; otherwise `get` would not return a
            // readable error for the page.
            if (!known) promise->set_value(std::unexpected("command " + name + " not found"));
        });
        return future.get();
    }

    // A browser says where a request comes from. Another page, even one on another port of this
    // machine (the same site to a browser, so the cookie goes along), is refused: only the
    // bridge's own pages and navigations the developer starts get through. Tools that send
    // neither header still need the token.
    bool same_origin(const httplib::Request& req) const {
        // A request without this header passes this test; a value such as "same-site" or
        // "cross-site" does not.
        if (req.has_header("Sec-Fetch-Site")) {
            const std::string site = req.get_header_value("Sec-Fetch-Site");
            if (site != "same-origin" && site != "none") return false;
        }
        if (req.has_header("Origin") && req.get_header_value("Origin") != origin) return false;
        return true;
    }

    // Called once, before the server listens. Handlers are tried in the order they are added, so
    // the catch-all GET route has to stay last or it would take the requests meant for the other
    // GET routes.
    void routes() {
        // The server takes ownership of the pool. An open stream keeps a thread for as long as it
        // lasts, hence the room for streams on top of that for calls.
        server.new_task_queue = [] { return new httplib::ThreadPool(kMaxEventStreams + kThreadsForCalls); };
        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            // Origin comes first, so a request from another page is turned away before a cookie
            // can be set. Unhandled lets the request go on to its route.
            if (same_origin(req) && authorised(req, res)) return httplib::Server::HandlerResponse::Unhandled;
            res.status = 403;
            res.set_content("forbidden", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        });
        server.Get("/__vyre/bridge.js", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(bridge_script()), "text/javascript");
        });
        server.Post("/__vyre/invoke", [this](const httplib::Request& req, httplib::Response& res) {
            // A form or a plain-text post can be sent by any page without asking first; a JSON
            // one cannot.
            if (!is_json_content_type(req.get_header_value("Content-Type"))) {
                res.status = 415;
                res.set_content("the request must be application/json", "text/plain");
                return;
            }
            Json reply;
            auto body = ac::core::parse_json_strict(req.body);
            // A bad request and a failed command both answer with "ok": false in the body and
            // leave the HTTP status alone; only a wrong content type gets an error status.
            if (!body || !body->is_object() || !body->contains("cmd") || !(*body)["cmd"].is_string()) {
                reply = {{"ok", false}, {"error", "invalid request"}};
            } else {
                // Arguments are expected as JSON text inside a string and are passed on unparsed.
                // When they are absent or of another kind, the command gets "{}".
                std::string args = body->contains("args") && (*body)["args"].is_string()
                                       ? (*body)["args"].get<std::string>()
                                       : std::string("{}");
                Answer a = call((*body)["cmd"].get<std::string>(), std::move(args));
                reply = a ? Json{{"ok", true}, {"value", *a}} : Json{{"ok", false}, {"error", a.error()}};
            }
            // With the charset named, the HTTP library leaves the answer uncompressed: on the
            // loopback, compressing a big answer (the lobby's thousands of servers) took seconds
            // and saved nothing.
            res.set_content(ac::core::dump_json(reply), "application/json; charset=utf-8");
        });
        // The window's drag events, pushed by a test in place of the native window: the four
        // names only, each with an object payload ("drag-drop" and "drag-enter" with a list of
        // path texts).
        server.Post("/__vyre/drag", [this](const httplib::Request& req, httplib::Response& res) {
            if (!is_json_content_type(req.get_header_value("Content-Type"))) {
                res.status = 415;
                res.set_content("the request must be application/json", "text/plain");
                return;
            }
            auto body = ac::core::parse_json_strict(req.body);
            if (!body || !drag_event_valid(*body)) {
                res.status = 400;
                res.set_content("invalid drag event", "text/plain");
                return;
            }
            // Goes straight to the open streams without passing through the core.
            push((*body)["event"].get<std::string>(), body->contains("payload") ? Json((*body)["payload"]) : Json::object());
            res.set_content("{}", "application/json");
        });
        server.Get("/__vyre/asset", [this](const httplib::Request& req, httplib::Response& res) {
            // The parameter is put back into query form because the parser expects a query.
            // Without a width this is "width=", which gives 0 and so the original picture.
            const int width = width_from_query("width=" + req.get_param_value("width"));
            AssetResponse r = serve_asset(scope, vyre::platform::utf8_path(req.get_param_value("path")), width,
                                          thumbnails ? *thumbnails : program_thumbnails());
            res.status = r.status;
            res.set_content(std::move(r.body), r.content_type);
        });
        server.Get("/__vyre/events", [this](const httplib::Request&, httplib::Response& res) {
            auto client = std::make_shared<EventClient>();
            {
                std::lock_guard lock(mutex);
                // Streams already told to close stay listed until their thread lets go, so only
                // the others count towards the limit.
                std::size_t open = 0;
                for (const auto& c : clients) open += !c->closed;
                // New streams are appended, so the walk meets the oldest first. With four open,
                // the first is closed, the count drops to three and the loop stops; the new one
                // makes four again.
                for (auto& c : clients) {
                    if (open < kMaxEventStreams) break;
                    if (!c->closed) {
                        c->closed = true;
                        --open;
                    }
                }
                clients.push_back(client);
            }
            // Wakes a stream closed just above, so that it gives up its thread now and not when
            // its wait runs out.
            cv.notify_all();
            res.set_header("Cache-Control", "no-store");
            res.set_chunked_content_provider(
                "text/event-stream",
                [this, client](size_t, httplib::DataSink& sink) {
                    // The server calls this again and again while the stream lives. Each call
                    // waits for something to send and writes one batch; returning false ends the
                    // stream.
                    std::unique_lock lock(mutex);
                    cv.wait_for(lock, std::chrono::seconds(15),
                                [&] { return stopping || client->closed || !client->queue.empty(); });
                    if (stopping || client->closed) return false;
                    // After 15 seconds without an event a line starting with a colon is sent.
                    // Event-stream readers ignore it, but the write shows whether the page is
                    // still connected.
                    std::string out = client->queue.empty() ? ": keep-alive\n\n" : "";
                    while (!client->queue.empty()) {
                        // The blank line ends an event. The JSON text has to stay on one line,
                        // because a line break inside it would split the data field.
                        out += "data: " + client->queue.front() + "\n\n";
                        client->queue.pop_front();
                    }
                    // Writing can block on a slow page; with the lock held, that would stall push
                    // and the other streams.
                    lock.unlock();
                    return sink.write(out.data(), out.size());
                },
                [this, client](bool) {
                    // Runs when the stream is over, whatever ended it, and takes the client off
                    // the list so that events stop queuing for it.
                    std::lock_guard lock(mutex);
                    clients.remove(client);
                });
        });
        server.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            PageResponse page = serve_page(assets, req.path);
            res.status = page.status;
            // Only HTML answers carry a policy, so its presence also marks the pages that need the
            // bridge script.
            if (page.csp) {
                res.set_header("Content-Security-Policy", *page.csp);
                // The bridge script goes first in <head>, before the page's own scripts.
                constexpr std::string_view kTag = "<script src=\"/__vyre/bridge.js\"></script>";
                // "<head>" is six characters long, so the tag lands right behind it; a page
                // without one gets the tag at its very start.
                size_t head = page.body.find("<head>");
                page.body.insert(head == std::string::npos ? 0 : head + 6, kTag);
            }
            res.set_header("Cache-Control", "no-store");
            res.set_content(std::move(page.body), page.content_type);
        });
    }
};

HttpBridge::HttpBridge(CommandHost& commands, MainThread& main, const EmbeddedAssets& assets,
                       AssetScope& scope, Thumbnails* thumbnails)
    : impl_(std::make_unique<Impl>(commands, main, assets, scope, thumbnails)) {
    impl_->routes();
}

// The server thread uses `impl_`, so it must be joined before that is destroyed.
HttpBridge::~HttpBridge() { stop(); }

const std::string& HttpBridge::token() const { return impl_->token; }

// Binds first, so a port in use is reported to the caller as an error and no thread is started.
std::expected<std::string, std::string> HttpBridge::start(int port) {
    auto& s = impl_->server;
    // Both ways of binding are brought to one result: the port in use, or a negative number on
    // failure. For port 0 the system picks the port, which the returned address then names.
    int bound = port == 0 ? s.bind_to_any_port("127.0.0.1") : (s.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound < 0) return std::unexpected("could not listen on 127.0.0.1:" + std::to_string(port));
    // Must be set before the thread starts, since the origin check compares against it from the
    // first request on.
    impl_->origin = "http://127.0.0.1:" + std::to_string(bound);
    impl_->commands.set_event_sink([this](std::string_view e, const Json& p) { push_event(e, p); });
    // listen_after_bind blocks until the server is stopped, so it gets a thread of its own.
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    return "http://127.0.0.1:" + std::to_string(bound) + "/?token=" + impl_->token;
}

// May be called more than once, also without a start; the destructor relies on this. The order
// matters: the flag is set and the streams are woken first, so that their threads return at once
// and the join need not wait for a stream's 15 seconds to pass.
void HttpBridge::stop() {
    if (!impl_) return;
    {
        // Set under the lock so that a stream between testing the flag and going to sleep cannot
        // miss the wake-up.
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->cv.notify_all();
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

void HttpBridge::push_event(std::string_view event, const Json& payload) { impl_->push(event, payload); }

} // namespace app::host
