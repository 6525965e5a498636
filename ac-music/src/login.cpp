/*
 * Logs the player in to Spotify with the authorization code flow and PKCE. music_login opens a
 * local listener, sends the browser to the accounts page, waits in serve_login_callback for the
 * redirect, then trades the code for tokens and reads the profile. handle_callback_request judges
 * one request as plain text, apart from any socket. The client's mutex is held for short copies
 * and updates, not across the waits, and the generation number tells whether the login still
 * applies once a wait is over.
 */
#include "ac/music/login.hpp"

#include <sodium.h>

#include <thread>
#include <vector>

#include <ac/core/json.hpp>

#include "ac/music/config.hpp"
#include "ac/music/web_api.hpp"

namespace ac::music {

namespace {

bool sodium_ready() {
    // sodium_init returns 0 the first time, 1 when already initialised and -1 on failure. The
    // static local makes it run once, even with several threads arriving together.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

int hex_value(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    // Marks a character that is not a hex digit; url_decode tests for it before using the value.
    return -1;
}

std::string url_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char ch = s[i];
        // Query strings write a space as a plus sign; a literal plus arrives as %2B and is handled
        // by the next branch.
        if (ch == '+') {
            out.push_back(' ');
        } else if (ch == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            // Joins two hex digits into one byte: "%2F" gives 2 * 16 + 15 = 47, a slash. An
            // incomplete or malformed escape such as "%4" at the end or "%zz" is copied through
            // unchanged.
            out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
            i += 2;
        } else {
            out.push_back(ch);
        }
    }
    // Escapes can spell any bytes, so the result is made valid UTF-8 before it reaches error
    // messages or JSON.
    return ac::core::to_valid_utf8(out);
}

} // namespace

// Draws n random bytes from libsodium and maps each to one character of the alphabet by remainder,
// so the result is exactly n characters long.
std::string random_url_safe_string(std::size_t n) {
    (void)sodium_ready();
    std::vector<unsigned char> bytes(n);
    randombytes_buf(bytes.data(), bytes.size());
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; ++i) out[i] = kUrlSafeAlphabet[bytes[i] % kUrlSafeAlphabet.size()];
    return out;
}

// Builds the S256 challenge: the SHA-256 of the verifier's characters, in URL-safe base64 without
// padding. The 32 digest bytes become 43 characters.
std::string pkce_code_challenge(std::string_view verifier) {
    (void)sodium_ready();
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
    // The length macro counts the terminating zero, which lets the array convert directly to a
    // string on return.
    char out[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
    sodium_bin2base64(out, sizeof out, digest, sizeof digest, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    return out;
}

// Walks the pieces between ampersands and returns the decoded value of the first key that matches.
// In "code=a&state=b", asking for "state" skips the first piece and returns "b". A key without an
// equals sign is found with an empty value, which differs from the nullopt for an absent key.
std::optional<std::string> query_param(std::string_view query, std::string_view name) {
    std::size_t start = 0;
    for (;;) {
        std::size_t amp = query.find('&', start);
        std::string_view piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        std::size_t eq = piece.find('=');
        // Without an equals sign eq is npos, and substr then takes the whole piece as the key.
        std::string_view key = piece.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
        // The key is decoded before the comparison, so an escaped spelling of the name matches
        // too.
        if (url_decode(key) == name) return url_decode(value);
        if (amp == std::string_view::npos) return std::nullopt;
        start = amp + 1;
    }
}

std::string login_page(bool success) {
    std::string_view title = success ? "Spotify connected" : "Spotify login failed";
    std::string_view heading = success ? "Spotify connected" : "Login not completed";
    std::string_view para = success ? "You can close this tab and go back to Vyre Ridirad Aduvode."
                                    : "Go back to Vyre Ridirad Aduvode and try again.";
    std::string s = "<!doctype html><meta charset=utf-8><title>";
    s += title;
    s += "</title><body style=\"background:#0a0b0e;color:#f3f4f6;font:16px Segoe UI,sans-serif;display:grid;"
         "place-items:center;height:100vh;margin:0\"><div style=\"text-align:center\"><h2 style=\"margin:0 0 8px\">";
    s += heading;
    s += "</h2><p style=\"color:#7d828d\">";
    s += para;
    s += "</p></div>";
    return s;
}

std::string login_answer(std::string_view status, std::string_view body) {
    std::string s = "HTTP/1.1 ";
    s += status;
    s += "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
    // Content-Length counts bytes, which is what size() gives for the UTF-8 body; an empty body is
    // announced as 0.
    s += std::to_string(body.size());
    s += "\r\nConnection: close\r\n\r\n";
    s += body;
    return s;
}

// Works out the answer and the outcome for one request. Branches that neither finish nor fail the
// login set just the answer and leave the step's outcome at its default.
CallbackStep handle_callback_request(std::string_view request, std::string_view expected_state) {
    std::string text = ac::core::to_valid_utf8(request);
    std::string_view line(text);
    // Only the request line matters, so headers and anything after the first line feed are
    // dropped, along with the carriage return before it.
    if (auto lf = line.find('\n'); lf != std::string_view::npos) line = line.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The second word of the request line is the target.
    auto is_space = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\f' || ch == '\v'; };
    // Skips leading blanks, the method and the blanks after it. For "GET /callback?code=a
    // HTTP/1.1" i stops at the slash and j at the blank before HTTP.
    std::size_t i = 0;
    while (i < line.size() && is_space(line[i])) ++i;
    while (i < line.size() && !is_space(line[i])) ++i;
    while (i < line.size() && is_space(line[i])) ++i;
    std::size_t j = i;
    while (j < line.size() && !is_space(line[j])) ++j;
    std::string_view target = line.substr(i, j - i);

    CallbackStep step;
    constexpr std::string_view kPrefix = "/callback?";
    // Browsers may ask for other paths, such as an icon; those get a 404 and do not decide the
    // login.
    if (target.empty() || !target.starts_with(kPrefix)) {
        step.answer = login_answer("404 Not Found", "");
        return step;
    }
    std::string_view query = target.substr(kPrefix.size());
    auto state = query_param(query, "state");
    // The state ties the request to this login attempt. It is checked before error and code are
    // read, so a redirect with a stale or missing state can neither end nor complete the login.
    if (!state || *state != expected_state) {
        step.answer = login_answer("400 Bad Request", login_page(false));
        return step;
    }
    if (auto error = query_param(query, "error")) {
        step.answer = login_answer("200 OK", login_page(false));
        step.then = CallbackStep::Then::Fail;
        // access_denied means the player declined on the consent page, which is reported as a
        // cancellation; other errors keep the service's own word.
        step.error = *error == "access_denied" ? MusicError::of(MusicError::Kind::LoginCancelled)
                                               : MusicError::refused(*error);
        return step;
    }
    auto code = query_param(query, "code");
    if (!code) {
        step.answer = login_answer("400 Bad Request", login_page(false));
        return step;
    }
    step.answer = login_answer("200 OK", login_page(true));
    step.then = CallbackStep::Then::Code;
    step.code = *code;
    return step;
}

// Polls the listener until a request settles the login, the time limit passes or the login is
// cancelled. Requests that settle nothing are answered and the loop goes on with the same
// deadline.
std::expected<std::string, MusicError> serve_login_callback(vyre::platform::tcp::Listener& listener,
                                                            std::string_view state, const std::atomic<bool>& cancel,
                                                            const LoginOptions& options) {
    const auto deadline = options.now() + options.time_limit;
    for (;;) {
        if (cancel.load()) return std::unexpected(MusicError::of(MusicError::Kind::LoginCancelled));
        if (options.now() > deadline) return std::unexpected(MusicError::of(MusicError::Kind::LoginTimeout));
        auto got = listener.accept();
        if (!got) return std::unexpected(MusicError::network(got.error()));
        // An accept that succeeds without a connection means nobody is waiting. The short sleep
        // keeps the loop from spinning and sets how soon a cancel is noticed.
        if (!*got) {
            std::this_thread::sleep_for(options.poll);
            continue;
        }
        vyre::platform::tcp::Stream conn = std::move(**got);
        conn.set_blocking(true);
        // Bounds the blocking read below: a client that connects and sends nothing would otherwise
        // hold up the cancel and deadline checks.
        conn.set_receive_timeout(options.receive_timeout);
        // A single read of at most 8192 bytes is judged, since the request line comes first.
        CallbackStep step = handle_callback_request(conn.read_once(8192), state);
        (void)conn.write_all(step.answer);
        // The page is sent and the connection closed before the outcome is acted on, so the
        // browser gets its answer even when the login ends here.
        conn.close();
        switch (step.then) {
        case CallbackStep::Then::KeepWaiting: break;
        case CallbackStep::Then::Code: return step.code;
        case CallbackStep::Then::Fail: return std::unexpected(*step.error);
        }
    }
}

// Runs the whole login on the calling thread and blocks until it ends. Before the tokens are
// stored, every failure leaves the client's credentials as they were.
std::expected<SpotifyUser, MusicError> music_login(MusicClient& c, const std::atomic<bool>& cancel,
                                                   const Opener& open_url, const LoginOptions& options) {
    std::optional<std::string> client_id;
    std::uint64_t generation = 0;
    {
        // Copies what the login needs and releases the lock, because the wait for the browser can
        // last minutes. The generation is compared later to detect changes made meanwhile.
        std::lock_guard lock(c.mu);
        client_id = c.stored.client_id;
        generation = c.generation;
    }
    if (!client_id) return std::unexpected(MusicError::of(MusicError::Kind::NoClientId));

    const std::uint16_t port = options.port ? *options.port : music_login_port();
    auto listener = options.listen(port);
    // An earlier login that was just cancelled may still be closing its listener.
    const auto grace_end = Clock::now() + options.port_grace;
    while (!listener && listener.error().kind == vyre::platform::tcp::ListenError::InUse && Clock::now() < grace_end &&
           !cancel.load()) {
        // Retries every 20 ms while the port is busy, until the grace period ends or the login is
        // cancelled. Other listen errors are not retried.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        listener = options.listen(port);
    }
    // Whatever kept the listener from opening, the player's way out is the same: free the port.
    if (!listener) return std::unexpected(MusicError::port_in_use(port));
    // Uses the port the listener reports, so the redirect address names the port that is really
    // open.
    const std::string redirect = "http://127.0.0.1:" + std::to_string(listener->port()) + "/callback";
    if (options.on_listening) options.on_listening(listener->port());

    // The verifier stays in this function until the token request; the browser's address carries
    // just the challenge derived from it.
    const std::string verifier = random_url_safe_string(64);
    const std::string state = random_url_safe_string(24);
    const std::string challenge = pkce_code_challenge(verifier);
    const std::string query = music_form_encode({{"client_id", *client_id},
                                                 {"response_type", "code"},
                                                 {"redirect_uri", redirect},
                                                 {"code_challenge_method", "S256"},
                                                 {"code_challenge", challenge},
                                                 {"state", state},
                                                 {"scope", std::string(kLoginScope)}});
    if (open_url) {
        try {
            open_url(music_accounts_base() + "/authorize?" + query);
        } catch (...) {
            // The browser could not be opened: the login waits as usual.
        }
    }
    auto code = serve_login_callback(*listener, state, cancel, options);
    // The port is released before the token exchange, so a slow network does not keep it occupied.
    listener->close();
    if (!code) return std::unexpected(code.error());

    // The redirect address must equal the one sent to the authorize page, and the verifier must
    // hash to the challenge given there, or the service rejects the code.
    auto answer = music_token_request(music_form_encode({{"grant_type", "authorization_code"},
                                                         {"code", *code},
                                                         {"redirect_uri", redirect},
                                                         {"client_id", *client_id},
                                                         {"code_verifier", verifier}}));
    if (!answer) return std::unexpected(answer.error());
    const Json& a = *answer;
    auto rt = a.is_object() ? a.find("refresh_token") : a.end();
    if (!a.is_object() || rt == a.end() || !rt->is_string())
        return std::unexpected(MusicError::refused("no refresh token"));
    // A refresh token that cannot be sealed would leave the player half connected: refuse the
    // login instead and keep everything as it was.
    auto sealed = protect_refresh_token(rt->get<std::string>());
    if (!sealed) return std::unexpected(MusicError::store_failed(sealed.error()));
    {
        std::lock_guard lock(c.mu);
        // A logout or a new client id while the login waited voids it.
        if (c.generation != generation || c.stored.client_id != client_id)
            return std::unexpected(MusicError::of(MusicError::Kind::LoginCancelled));
        c.stored.token = *sealed;
        // This is empty when the answer held no usable access token; the profile request below
        // then renews with the refresh token just stored.
        c.access_token = access_token_from_response(a);
        generation = ++c.generation; // a renewal begun before this login stores nothing
    }
    auto me = music_api_request(c, "GET", "/me");
    if (!me) return std::unexpected(me.error());
    // An answer without content becomes JSON null, which leaves the user's fields at their
    // defaults.
    const Json profile = *me ? **me : Json(nullptr);
    SpotifyUser user;
    if (profile.is_object()) {
        if (auto id = profile.find("id"); id != profile.end() && id->is_string()) user.id = id->get<std::string>();
        auto dn = profile.find("display_name");
        // An account without a display name is shown by its id.
        user.name = dn != profile.end() && dn->is_string() ? dn->get<std::string>() : user.id;
        if (auto im = profile.find("images"); im != profile.end()) user.image = pick_image_url(*im);
    }
    {
        std::lock_guard lock(c.mu);
        // The profile request ran without the lock, so a logout or another login may have come
        // first; its state must not receive this user.
        if (c.generation != generation) return std::unexpected(MusicError::of(MusicError::Kind::LoginCancelled));
        c.stored.user = user;
    }
    // Called after the lock's scope has ended, as renew does too.
    save_music_credentials(c);
    return user;
}

} // namespace ac::music
