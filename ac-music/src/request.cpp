/*
 * Sends the requests to the Spotify Web API and the accounts service, and keeps the access token
 * fresh. music_api_request asks obtain_token for a token, sends the request and repeats it once
 * with a renewed token after a 401. Callers that need a renewal at the same moment share one
 * through MusicClient::renewal. The client's mutex guards the credentials and is released before
 * network calls; the generation number shows whether a login or logout happened meanwhile.
 */
#include <condition_variable>

#include <ac/core/json.hpp>
#include <ac/core/text.hpp>

#include "ac/music/client.hpp"
#include "ac/music/config.hpp"

namespace ac::music {

namespace http = vyre::platform::http;

namespace detail {
// One renewal of the access token; the callers that find the token due while it runs wait for
// its result instead of sending their own token request.
struct Renewal {
    // Guards done and result. It is separate from the client's mutex, so waiting here does not
    // block other users of the client.
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    // Holds a failure until the renewal's owner fills in the real result.
    std::expected<std::string, MusicError> result = std::unexpected(MusicError::of(MusicError::Kind::NotConnected));
};
} // namespace detail

namespace {

// Limits in bytes: 8 << 20 is 8 MiB, or 8388608.
constexpr std::size_t kApiAnswerLimit = 8u << 20;
constexpr std::size_t kTokenAnswerLimit = 10u << 20;
// Seconds used when the answer gives no usable expires_in. It equals what an answer of 3600 would
// give after the 60 second margin.
constexpr std::int64_t kDefaultLifetime = 3540;
constexpr std::int64_t kLongestLifetime = 10LL * 365 * 24 * 3600; // far beyond any real token

struct Answer {
    int status = 0;
    std::string body;
};

// Sends the request and reads the answer's body up to `limit` bytes. A body over the limit, cut
// off or (with `strict`) not UTF-8 reads as empty; with `strict` false invalid sequences are
// replaced. No answer at all is a Network failure with the client's description.
std::expected<Answer, MusicError> exchange(const http::Request& req, std::size_t limit, bool strict) {
    // Stays empty until the response head arrives, which separates "no answer at all" from an
    // answer whose body failed.
    std::optional<int> status;
    std::string body;
    bool over = false;
    http::StreamHandlers h;
    h.on_head = [&](const http::ResponseHead& head) {
        status = head.status;
        return true;
    };
    h.on_data = [&](std::string_view block) {
        // Checked before appending, so the body never grows past the limit; returning false stops
        // the transfer.
        if (body.size() + block.size() > limit) {
            over = true;
            return false;
        }
        body.append(block);
        return true;
    };
    auto r = http::get_stream(req, h);
    if (!status) {
        return std::unexpected(MusicError::network(r ? std::string("no answer") : r.error().message));
    }
    // A partial body is worthless as JSON, but the status is still valid, so the answer is kept
    // with empty text.
    if (!r || over) body.clear();
    if (strict && !ac::core::is_valid_utf8(body)) body.clear();
    if (!strict) body = ac::core::to_valid_utf8(body);
    return Answer{*status, std::move(body)};
}

// The service's JSON; none for text that is not JSON (or nests deeper than any answer may).
std::optional<Json> parse_answer(std::string_view text) {
    if (ac::core::json_too_deep(text)) return std::nullopt;
    Json v = Json::parse(text.begin(), text.end(), nullptr, false);
    if (v.is_discarded()) return std::nullopt;
    return v;
}

Json parse_or_null(std::string_view text) {
    Json v = parse_answer(text).value_or(Json(nullptr));
    return v.is_discarded() ? Json(nullptr) : v;
}

std::string lower_ascii(std::string s) {
    for (char& ch : s)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return s;
}

// Trades the sealed refresh token for a new access token. client_id, sealed and generation are
// copies taken under the lock by obtain_token, and the lock is not held here during the network
// call.
std::expected<std::string, MusicError> renew(MusicClient& c, const std::string& client_id,
                                             const std::string& sealed, std::uint64_t generation) {
    auto plain = unprotect_refresh_token(sealed);
    // A token that cannot be unsealed is as good as none, so the player counts as not connected.
    if (!plain) return std::unexpected(MusicError::of(MusicError::Kind::NotConnected));
    std::string form = music_form_encode({{"grant_type", "refresh_token"}, {"refresh_token", *plain}, {"client_id", client_id}});
    // Overwrites the plain refresh token once the form holds it; the form is overwritten after the
    // request as well.
    for (char& ch : *plain) ch = '\0';
    auto answer = music_token_request(form);
    for (char& ch : form) ch = '\0';
    if (!answer) {
        // A network failure, a server error or too many requests has another kind and leaves the
        // login in place, so a later call can try again.
        if (answer.error().kind == MusicError::Kind::LoginRefused) {
            // Only a refusal of the refresh token that is still the stored one logs the player out:
            // a login or a logout in between already replaced it.
            bool logged_out = false;
            {
                std::lock_guard lock(c.mu);
                // Both must match: the generation shows that no login or logout came between, the
                // token that the refused one is still stored.
                if (c.generation == generation && c.stored.token == sealed) {
                    c.stored.token.reset();
                    c.stored.user.reset();
                    c.access_token.reset();
                    // Makes other work that began under this login see that it has ended.
                    ++c.generation;
                    logged_out = true;
                }
            }
            if (logged_out) save_music_credentials(c);
        }
        return std::unexpected(answer.error());
    }
    const Json& a = *answer;
    // Seal a new refresh token before taking the lock: the key lookup may wait on the key store.
    std::optional<std::optional<std::string>> new_sealed;
    // new_sealed has two levels: the outer is empty when the answer brought no refresh token, the
    // inner when sealing the new one failed.
    if (a.is_object())
        if (auto it = a.find("refresh_token"); it != a.end() && it->is_string()) {
            auto p = protect_refresh_token(it->get<std::string>());
            new_sealed = p ? std::optional<std::string>(*p) : std::nullopt;
        }
    std::optional<std::string> token_text;
    {
        std::lock_guard lock(c.mu);
        if (c.generation != generation) {
            // A logout, a new client id or a new login came first: this answer belongs to a login
            // that no longer exists and changes nothing. A token of the new login still serves.
            if (c.access_token && Clock::now() < c.access_token->expires_at) return c.access_token->token;
            return std::unexpected(MusicError::of(MusicError::Kind::NotConnected));
        }
        // Stored even when empty, so an answer without an access token does not leave an old one
        // behind.
        c.access_token = access_token_from_response(a);
        if (c.access_token) token_text = c.access_token->token;
        // The service may leave the refresh token out, which means the present one stays in use;
        // the stored token is therefore touched just when a new one came.
        if (new_sealed) c.stored.token = *new_sealed;
    }
    if (new_sealed) save_music_credentials(c);
    if (!token_text) return std::unexpected(MusicError::refused("no access token"));
    return *token_text;
}

// The access token to send: the one in hand while it is valid, else a renewed one. `rejected` is
// the token the service just refused with 401: the renewal is then forced, unless another caller
// has already replaced that token.
std::expected<std::string, MusicError> obtain_token(MusicClient& c, const std::string* rejected) {
    // Exactly one of these is set once the lock is released: mine when this caller does the
    // renewal, theirs when it waits for another's.
    std::shared_ptr<detail::Renewal> mine, theirs;
    std::string client_id, sealed;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(c.mu);
        // expires_at already includes a margin, so a token that passes has some life left. A
        // rejected token is not handed out again, whatever its expiry says.
        if (c.access_token && Clock::now() < c.access_token->expires_at &&
            (!rejected || c.access_token->token != *rejected))
            return c.access_token->token;
        if (c.renewal) {
            theirs = c.renewal;
        } else {
            // Checked before the renewal is registered, since returning after that would leave
            // waiting callers without a result.
            if (!c.stored.client_id) return std::unexpected(MusicError::of(MusicError::Kind::NoClientId));
            if (!c.stored.token) return std::unexpected(MusicError::of(MusicError::Kind::NotConnected));
            client_id = *c.stored.client_id;
            sealed = *c.stored.token;
            generation = c.generation;
            mine = std::make_shared<detail::Renewal>();
            // Registered under the same lock that found none running, so two callers cannot both
            // start one.
            c.renewal = mine;
        }
    }
    if (theirs) {
        std::unique_lock lock(theirs->mu);
        // The predicate covers a renewal that finished before this wait began, as well as spurious
        // wakeups. The shared pointer keeps the object alive after the client lets go of it.
        theirs->cv.wait(lock, [&] { return theirs->done; });
        return theirs->result;
    }
    std::expected<std::string, MusicError> result = std::unexpected(MusicError::network("renewal failed"));
    try {
        result = renew(c, client_id, sealed, generation);
    } catch (const std::exception& e) {
        // An exception becomes an ordinary failure, because leaving here without setting done
        // would make the waiting callers wait forever.
        result = std::unexpected(MusicError::network(e.what()));
    }
    {
        std::lock_guard lock(c.mu);
        // Taken off the client before the result is published, so a caller arriving now starts its
        // own check instead of joining a finished renewal.
        if (c.renewal == mine) c.renewal.reset();
    }
    {
        std::lock_guard lock(mine->mu);
        mine->result = result;
        mine->done = true;
    }
    // Wakes all waiting callers; each copies the same result.
    mine->cv.notify_all();
    return result;
}

} // namespace

// Prepares the settings shared by API and token requests; the caller adds method, headers and
// body.
http::Request music_agent(std::string url) {
    http::Request r;
    r.url = std::move(url);
    r.user_agent = std::string(kMusicUserAgent);
    r.timeout = kMusicTimeout;
    r.connect_timeout = kMusicTimeout;
    r.stall_timeout = std::chrono::milliseconds(0);
    return r;
}

// Returns the parsed JSON, or an empty optional when a successful answer has no body or its text
// is not JSON. The path is appended to the base address, so it starts with a slash and carries its
// query already encoded.
std::expected<std::optional<Json>, MusicError> music_api_request(MusicClient& c, std::string_view method,
                                                                 std::string_view path,
                                                                 const std::optional<Json>& body) {
    std::string used;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The second round passes the refused token, which forces a renewal unless another caller
        // has already replaced it.
        auto token = obtain_token(c, attempt == 0 ? nullptr : &used);
        if (!token) return std::unexpected(token.error());
        used = *token;
        http::Request req = music_agent(music_api_base() + std::string(path));
        req.headers.emplace_back("Authorization", "Bearer " + used);
        if (method == "GET") {
            req.method = http::Method::Get;
        } else {
            // Anything other than GET, PUT and POST is sent as DELETE.
            req.method = method == "PUT" ? http::Method::Put : method == "POST" ? http::Method::Post : http::Method::Delete;
            req.headers.emplace_back("Content-Type", "application/json");
            // Without a body an empty string is set, so the request still has a body, of length
            // zero.
            req.body = body ? ac::core::dump_json(*body) : std::string();
        }
        auto answer = exchange(req, kApiAnswerLimit, true);
        if (!answer) return std::unexpected(answer.error());
        if (answer->status >= 200 && answer->status <= 299) {
            // Player commands commonly answer 204 with nothing to parse; this is success, not an
            // error.
            if (ac::core::trim_ws(answer->body).empty()) return std::optional<Json>();
            return parse_answer(answer->body);
        }
        // A 401 usually means the token expired or was revoked early. A second 401 goes on to the
        // error path, so the loop cannot repeat endlessly.
        if (answer->status == 401 && attempt == 0) continue;
        return std::unexpected(web_api_failure(answer->status, answer->body));
    }
    return std::unexpected(MusicError::api(401, "request failed")); // not reached
}

// Used for both the code exchange and the renewal. The form carries a secret, so the request's
// copy is overwritten after sending; the caller's own copy is the caller's to clear.
std::expected<Json, MusicError> music_token_request(std::string_view form) {
    http::Request req = music_agent(music_accounts_base() + "/api/token");
    req.method = http::Method::Post;
    req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    req.body = std::string(form);
    auto answer = exchange(req, kTokenAnswerLimit, false);
    for (char& ch : *req.body) ch = '\0';
    if (!answer) return std::unexpected(answer.error());
    Json v = parse_or_null(answer->body);
    // A successful status with an unreadable body returns JSON null, so callers test for an object
    // before looking for tokens.
    if (answer->status >= 200 && answer->status <= 299) return v;
    return std::unexpected(token_failure(answer->status, v));
}

MusicError token_failure(int status, const Json& v) {
    std::string message = "unknown error";
    if (v.is_object()) {
        if (auto it = v.find("error_description"); it != v.end()) {
            if (it->is_string()) message = it->get<std::string>();
        } else if (auto e = v.find("error"); e != v.end()) {
            if (e->is_string()) message = e->get<std::string>();
        }
    }
    // Too many requests is a wait, never a refusal of the login.
    if (status == 429) return MusicError::of(MusicError::Kind::TooManyRequests);
    // A 400 such as an expired refresh token becomes a refusal, which makes renew log the player
    // out; a 503 becomes an Api error and keeps the login.
    if (status >= 400 && status <= 499) return MusicError::refused(std::move(message));
    return MusicError::api(static_cast<std::uint16_t>(status), std::move(message));
}

// Maps a failed API answer to an error kind. The service's reason code decides first, then the
// status, with the message text consulted for a 403.
MusicError web_api_failure(int status, std::string_view body) {
    Json v = parse_or_null(body);
    std::string message = "request failed";
    std::optional<std::string> reason;
    if (v.is_object())
        if (auto it = v.find("error"); it != v.end()) {
            if (it->is_string()) {
                message = it->get<std::string>();
            } else if (it->is_object()) {
                // The error can be plain text or an object; the reason is found in player errors,
                // where it is more precise than the status.
                if (auto r = it->find("reason"); r != it->end() && r->is_string()) reason = r->get<std::string>();
                if (auto m = it->find("message"); m != it->end() && m->is_string()) message = m->get<std::string>();
            }
        }
    if (reason == "PREMIUM_REQUIRED") return MusicError::of(MusicError::Kind::PremiumRequired);
    if (reason == "NO_ACTIVE_DEVICE") return MusicError::of(MusicError::Kind::NoActiveDevice);
    const auto st = static_cast<std::uint16_t>(status);
    if (status == 403) {
        // Lower case makes the word search independent of spelling. "premium" is tested before
        // "user", so a message with both words is reported as a missing subscription.
        std::string lower = lower_ascii(message);
        if (lower.find("premium") != std::string::npos) return MusicError::of(MusicError::Kind::PremiumRequired);
        if (lower.find("user") != std::string::npos)
            return MusicError::api(403, "This Spotify account is not allowed in the app. In your Spotify app's "
                                        "settings (User Management), add the email of the account you log in with.");
        return MusicError::api(403, std::move(message));
    }
    // A 404 is treated as a missing player, whichever path was asked for.
    if (status == 404) return MusicError::of(MusicError::Kind::NoActiveDevice);
    if (status == 429) return MusicError::of(MusicError::Kind::TooManyRequests);
    return MusicError::api(st, std::move(message));
}

std::optional<AccessToken> access_token_from_response(const Json& a, Clock::time_point now) {
    if (!a.is_object()) return std::nullopt;
    auto it = a.find("access_token");
    if (it == a.end() || !it->is_string()) return std::nullopt;
    std::int64_t lifetime = kDefaultLifetime;
    if (auto e = a.find("expires_in"); e != a.end()) {
        if (e->is_number_unsigned()) {
            auto secs = e->get<std::uint64_t>();
            // Takes 60 seconds off, so a token is renewed before the service stops accepting it:
            // 3600 gives 3540, and 30 gives 0, which counts as expired at once. The minimum is
            // taken while unsigned, so a huge value cannot overflow the cast or the time sum.
            lifetime = secs < 60 ? 0 : static_cast<std::int64_t>(std::min<std::uint64_t>(secs - 60, kLongestLifetime));
        } else if (e->is_number_integer() && e->get<std::int64_t>() >= 0) {
            // Covers a non-negative number held in a signed type, as JSON built in code may have
            // it, with the same margin and cap.
            auto secs = e->get<std::int64_t>();
            lifetime = secs < 60 ? 0 : std::min<std::int64_t>(secs - 60, kLongestLifetime);
        }
    }
    return AccessToken{it->get<std::string>(), now + std::chrono::seconds(lifetime)};
}

// Keeps letters, digits and - . _ ~ and writes each other byte as a percent sign and two
// upper-case hex digits.
std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Unsigned, so bytes from 128 up give a table index of 0 to 15 after the shift below.
    for (unsigned char ch : text) {
        if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' ||
            ch == '.' || ch == '_' || ch == '~') {
            out.push_back(static_cast<char>(ch));
        } else {
            out.push_back('%');
            // High half first: a space is 0x20 and becomes "%20", and a two-byte UTF-8 letter
            // becomes two escapes.
            out.push_back(kHex[ch >> 4]);
            out.push_back(kHex[ch & 15]);
        }
    }
    return out;
}

// Joins the pairs in the given order, encoding keys and values apart, so an ampersand or equals
// sign inside a value cannot be taken for a separator. A space becomes "%20" rather than a plus,
// which suits both the address query and the form body it is used for.
std::string music_form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& [k, v] : pairs) {
        if (!out.empty()) out.push_back('&');
        out += percent_encode(k);
        out.push_back('=');
        out += percent_encode(v);
    }
    return out;
}

} // namespace ac::music
