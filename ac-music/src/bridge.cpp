/*
 * Serves the music state and playback controls as JSON over HTTP on a loopback port, and turns
 * each request into calls to the music service. One thread accepts connections and hands each to
 * its own thread, which reads the first line, passes it to a shared handler and writes the answer.
 * The handler checks the token, then chooses by path. Its last state and playlist answers are kept
 * under one lock, which is released before the service is called. Controls use the kept state to
 * toggle or step values, then fetch a new one.
 */
#include "ac/music/bridge.hpp"

#include <charconv>
#include <vector>

#include <sodium.h>

#include <ac/core/json.hpp>
#include <vyre/platform/tcp.hpp>
#include <vyre/platform/thread.hpp>

#include "ac/music/login.hpp"
#include "ac/music/web_api.hpp"

namespace ac::music {

namespace {

constexpr std::size_t kRequestLimit = 4096;

// Unicode white space as the request line's separators (ASCII and the common wider ones).
std::size_t space_at(std::string_view s, std::size_t i) {
    // The index must lie inside the text. The result is the byte length of the white space found
    // there, so callers step over a whole character; 0 means none.
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
    auto rest = s.substr(i);
    for (std::string_view sp : {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
                                "\xE2\x81\x9F", "\xE3\x80\x80"})
        if (rest.starts_with(sp)) return sp.size();
    // These are U+2000 to U+200A, which share their first two bytes and differ only in the third.
    if (rest.size() >= 3 && rest.starts_with("\xE2\x80") && static_cast<unsigned char>(rest[2]) >= 0x80 &&
        static_cast<unsigned char>(rest[2]) <= 0x8A)
        return 3;
    return 0;
}

// A whole number of digits with an optional leading "+", within `most`.
std::optional<std::uint64_t> whole(const std::optional<std::string>& v, std::uint64_t most) {
    if (!v) return std::nullopt;
    std::string_view s = *v;
    // Only one plus is taken off: "+5" gives 5, while "+", "++5" and "-5" give none, because
    // from_chars accepts no sign for an unsigned number.
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // The end check refuses trailing text such as "12a", and the error code covers numbers too
    // large for 64 bits.
    if (ec != std::errc{} || end != s.data() + s.size() || n > most) return std::nullopt;
    return n;
}

std::string body_of(const Json& v) { return ac::core::dump_json(v); }

} // namespace

// Every key is present in each answer, with an empty text, 0 or false for what is unknown, so a
// reader never meets null.
Json bridge_state_json(bool connected, const std::optional<PlayerState>& s, const std::string& error) {
    Json j = Json::object();
    j["connected"] = connected;
    j["playing"] = s ? s->playing : false;
    const PlayerTrack* t = s && s->track ? &*s->track : nullptr;
    j["title"] = t ? t->name : "";
    j["artists"] = t ? t->artists : "";
    j["album"] = t ? t->album : "";
    j["image"] = t && t->image ? *t->image : "";
    j["uri"] = t ? t->uri : "";
    j["progress"] = s ? s->progress_ms : 0;
    j["duration"] = t ? t->duration_ms : 0;
    j["shuffle"] = s ? s->shuffle : false;
    const SpotifyDevice* d = s && s->device ? &*s->device : nullptr;
    // -1 keeps an unknown volume apart from a real 0. The cached-volume lookup in control refuses
    // negative numbers, so it then falls back to 50.
    j["volume"] = d && d->volume ? static_cast<int>(*d->volume) : -1;
    j["device"] = d ? d->name : "";
    j["context"] = s && s->context_uri ? *s->context_uri : "";
    j["error"] = error;
    return j;
}

std::string bridge_answer(std::string_view status, std::string_view body) {
    std::string s = "HTTP/1.1 ";
    s += status;
    s += "\r\nContent-Type: application/json\r\nContent-Length: ";
    // The length counts the bytes of the body, not its characters, as HTTP requires.
    s += std::to_string(body.size());
    s += "\r\nConnection: close\r\n\r\n";
    s += body;
    return s;
}

BridgeTarget bridge_target(std::string_view request) {
    // The cut comes before the UTF-8 conversion, so a character split at the limit is still
    // repaired.
    std::string text = ac::core::to_valid_utf8(request.substr(0, kRequestLimit));
    std::string_view line(text);
    if (auto lf = line.find('\n'); lf != std::string_view::npos) line = line.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t i = 0;
    auto skip_spaces = [&] {
        while (i < line.size())
            if (std::size_t n = space_at(line, i)) i += n;
            else break;
    };
    auto skip_word = [&] {
        while (i < line.size() && space_at(line, i) == 0) ++i;
    };
    // The target is the second word and the method is not looked at: "GET /state?t=abc HTTP/1.1"
    // gives path "/state" and query "t=abc".
    skip_spaces();
    skip_word();
    skip_spaces();
    std::size_t start = i;
    skip_word();
    std::string target(line.substr(start, i - start));
    if (target.empty()) target = "/";
    BridgeTarget out;
    auto q = target.find('?');
    // Without a question mark q is npos and the whole target becomes the path. Only the first one
    // splits, so later ones stay in the query.
    out.path = target.substr(0, q);
    if (q != std::string::npos) out.query = target.substr(q + 1);
    return out;
}

BridgeHandler::BridgeHandler(std::shared_ptr<MusicClient> client, std::string token, BridgeOptions options)
    : client_(std::move(client)), token_(std::move(token)), options_(std::move(options)) {}

std::string BridgeHandler::handle(std::string_view request) {
    BridgeTarget t = bridge_target(request);
    // The sizes must match before sodium_memcmp runs, since it reads token_.size() bytes from both
    // buffers.
    auto token = query_param(t.query, "t");
    // Compared in constant time, before anything else of the request is looked at.
    const bool same = token && token->size() == token_.size() &&
                      sodium_memcmp(token->data(), token_.data(), token_.size()) == 0;
    if (!same) return bridge_answer("403 Forbidden", R"({"error":"bad token"})");
    Json body;
    if (t.path == "/state") {
        body = state(false);
    } else if (t.path == "/control") {
        // `uri` wins over `v` when both are given, even if it is empty.
        auto value = query_param(t.query, "uri");
        if (!value) value = query_param(t.query, "v");
        body = control(query_param(t.query, "a").value_or(""), value);
    } else if (t.path == "/playlists") {
        body = playlists();
    } else {
        body = Json{{"error", "unknown path"}};
    }
    // Once the token matches, the status is 200 even for an unknown path or a failed action;
    // callers must look at "error" in the body.
    return bridge_answer("200 OK", body_of(body));
}

Json BridgeHandler::state(bool forced) {
    // The lock ends with this block, so a slow service call does not hold up other requests. Two
    // threads that both find the entry old may each ask the service, and the last to finish sets
    // the entry.
    if (!forced) {
        std::lock_guard lock(mu_);
        if (state_ && options_.now() - state_->at < options_.state_max_age) return state_->value;
    }
    auto s = music_player_state(*client_);
    const bool connected = music_is_connected(*client_);
    Json answer = s ? bridge_state_json(connected, *s, "") : bridge_state_json(connected, std::nullopt, fmt_music_error(s.error()));
    std::lock_guard lock(mu_);
    // Failures are stored too, so unforced requests within state_max_age get the same error
    // without another call.
    state_ = Entry{options_.now(), answer};
    return answer;
}

Json BridgeHandler::control(const std::string& action, const std::optional<std::string>& value) {
    Json cached;
    {
        // The copy is used whatever its age, and stays null until a first state has been fetched.
        std::lock_guard lock(mu_);
        if (state_) cached = state_->value;
    }
    auto cached_volume = [&]() -> std::uint64_t {
        if (cached.is_object())
            if (auto v = cached.find("volume"); v != cached.end())
                if (auto n = non_negative_integer(*v)) return *n;
        return 50;
    };
    std::expected<void, MusicError> r;
    auto post = [&](const char* path) -> std::expected<void, MusicError> {
        auto a = music_api_request(*client_, "POST", path);
        if (!a) return std::unexpected(a.error());
        return {};
    };
    if (action == "toggle") {
        // With no known state this counts as not playing, so the toggle sends play.
        bool playing = cached.is_object() && cached.contains("playing") && cached["playing"].is_boolean() &&
                       cached["playing"].get<bool>();
        r = playing ? music_pause(*client_) : music_play(*client_, std::nullopt, std::nullopt);
    } else if (action == "play") {
        r = music_play(*client_, std::nullopt, std::nullopt);
    } else if (action == "pause") {
        r = music_pause(*client_);
    } else if (action == "next") {
        r = post("/me/player/next");
    } else if (action == "previous") {
        r = post("/me/player/previous");
    } else if (action == "volup") {
        // The sum is capped before the cast to eight bits: 95 becomes 105, then 100.
        r = music_set_volume(*client_, static_cast<std::uint8_t>(std::min<std::uint64_t>(cached_volume() + 10, 100)));
    } else if (action == "voldown") {
        auto v = cached_volume();
        // The test comes before the subtraction because an unsigned 7 - 10 would wrap to a huge
        // number; 7 gives 0 and 45 gives 35.
        r = music_set_volume(*client_, static_cast<std::uint8_t>(v >= 10 ? std::min<std::uint64_t>(v - 10, 100) : 0));
    } else if (action == "volume") {
        // "150" is lowered to 100, while "300" exceeds the limit of 255, counts as unreadable and
        // gives 50, as a missing value does.
        auto n = whole(value, 255);
        r = music_set_volume(*client_, static_cast<std::uint8_t>(n ? std::min<std::uint64_t>(*n, 100) : 50));
    } else if (action == "seek") {
        r = music_seek(*client_, whole(value, UINT64_MAX).value_or(0));
    } else if (action == "shuffle") {
        bool on = true;
        if (cached.is_object() && cached.contains("shuffle") && cached["shuffle"].is_boolean())
            on = !cached["shuffle"].get<bool>();
        r = music_set_shuffle(*client_, on);
    } else if (action == "play_uri") {
        r = music_play(*client_, value.value_or(""), std::nullopt);
    } else {
        r = std::unexpected(MusicError::api(400, "unknown action `" + action + "`"));
    }
    if (r) {
        // Gives the service time to apply the action; a state read at once could still show the
        // old values.
        std::this_thread::sleep_for(options_.action_pause);
        return state(true);
    }
    Json s = state(true);
    // Only this returned copy carries the action's error. The stored entry does not, so later
    // state requests won't repeat it.
    s["error"] = fmt_music_error(r.error());
    return s;
}

Json BridgeHandler::playlists() {
    {
        std::lock_guard lock(mu_);
        if (playlists_ && options_.now() - playlists_->at < options_.playlists_max_age) return playlists_->value;
    }
    auto lists = music_list_playlists(*client_);
    Json answer = Json::object();
    answer["items"] = Json::array();
    if (lists) {
        for (const auto& p : *lists)
            answer["items"].push_back(
                Json{{"name", p.name}, {"uri", p.uri}, {"image", p.image.value_or("")}, {"tracks", p.tracks}});
    } else {
        // "items" stays an empty array beside the error, and this answer is cached like a good
        // one.
        answer["error"] = fmt_music_error(lists.error());
    }
    std::lock_guard lock(mu_);
    playlists_ = Entry{options_.now(), answer};
    return answer;
}

MusicBridge::~MusicBridge() {
    // The flag is shared with the thread, so it outlives this object. Detaching avoids waiting
    // here, and destroying a joinable std::thread would end the process.
    if (stop) stop->store(true);
    if (thread.joinable()) thread.detach();
}

std::expected<MusicBridge, std::string> run_music_bridge(std::shared_ptr<MusicClient> client, BridgeOptions options) {
    std::optional<vyre::platform::tcp::Listener> listener;
    // Tries consecutive ports from first_port and keeps the first that opens.
    for (std::uint32_t i = 0; i < options.port_count && !listener; ++i) {
        auto l = vyre::platform::tcp::listen_loopback(static_cast<std::uint16_t>(options.first_port + i));
        if (l) listener = std::move(*l);
    }
    if (!listener) return std::unexpected(std::string("no free port"));
    MusicBridge b;
    b.port = listener->port();
    b.token = random_url_safe_string(32);
    b.stop = std::make_shared<std::atomic<bool>>(false);
    auto handler = std::make_shared<BridgeHandler>(std::move(client), b.token, options);
    try {
        // Everything is captured by value or moved in, because the thread goes on after this
        // function returns.
        b.thread = std::thread([l = std::move(*listener), handler, stop = b.stop, options]() mutable {
            vyre::platform::set_current_thread_name("vizido-music-bridge");
            if (options.on_thread_start) options.on_thread_start();
            // The connections in hand, each on its own thread; `done` marks those that have
            // answered and may be joined.
            struct Client {
                std::thread thread;
                std::shared_ptr<std::atomic<bool>> done;
            };
            std::vector<Client> clients;
            // Never grows past this, so adding a started thread cannot fail.
            clients.reserve(kBridgeClients);
            // Without `all`, only threads that have set `done` are joined, so the accept loop is
            // not held up by a request still running.
            auto reap = [&](bool all) {
                for (auto it = clients.begin(); it != clients.end();) {
                    if (all || it->done->load()) {
                        if (it->thread.joinable()) it->thread.join();
                        it = clients.erase(it);
                    } else {
                        ++it;
                    }
                }
            };
            while (!stop->load()) {
                try {
                    reap(false);
                    if (clients.size() >= kBridgeClients) {
                        // Every slot is busy: the next connection waits in the backlog.
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                        continue;
                    }
                    auto got = l.accept();
                    if (!got) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(500));
                        continue;
                    }
                    // No connection is waiting. The short sleep lets the loop check the stop flag
                    // again soon.
                    if (!*got) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                        continue;
                    }
                    // The flag lives on the heap because erasing from the vector moves the entries
                    // while their threads still run.
                    auto done = std::make_shared<std::atomic<bool>>(false);
                    auto conn = std::make_shared<vyre::platform::tcp::Stream>(std::move(**got));
                    clients.push_back({std::thread([conn, handler, done, options] {
                                           vyre::platform::set_current_thread_name("vizido-bridge-req");
                                           if (options.on_thread_start) options.on_thread_start();
                                           try {
                                               conn->set_blocking(true);
                                               // One deadline for the whole first line, however
                                               // slowly its bytes come.
                                               const std::string request =
                                                   conn->read_line(kRequestLimit, options.first_line_within);
                                               (void)conn->write_all(handler->handle(request));
                                           } catch (...) {
                                               // One bad request never ends the bridge.
                                           }
                                           conn->close();
                                           // Set last and outside the try, so a request that threw
                                           // also frees its slot.
                                           done->store(true);
                                       }),
                                       done});
                } catch (...) {
                    // A connection that could not be served is dropped; the bridge goes on.
                }
            }
            // Closing first refuses new connections while the requests in hand finish.
            l.close();
            reap(true);
        });
    } catch (const std::exception& e) {
        return std::unexpected(std::string("the bridge thread could not start: ") + e.what());
    }
    return b;
}

void stop_music_bridge(MusicBridge& b) {
    if (b.stop) b.stop->store(true);
    // Returns only after the bridge thread has joined its connection threads, so it can wait for a
    // service call in progress. A second call finds nothing to join.
    if (b.thread.joinable()) b.thread.join();
    b.token.clear();
}

} // namespace ac::music
