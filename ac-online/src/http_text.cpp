/*
 * Words online errors for the user, and fetches a text answer into memory under a time limit and a
 * size limit. The handlers of http_get_text note why they stopped a transfer, and those notes are
 * read before the transfer's own error so that the precise reason is told. Its errors are plain
 * strings, and exceptions derived from std::exception are turned into such strings too.
 */
#include "ac/online/error.hpp"

#include "ac/core/json.hpp"
#include "vyre/platform/fs.hpp"
#include "vyre/platform/http.hpp"

namespace ac::online {

namespace http = vyre::platform::http;

std::string fmt_online_error(const OnlineError& error) {
    // One overload for each alternative of the variant: std::visit does not compile if a new
    // alternative has none.
    struct Visit {
        std::string operator()(const NoSteamUser&) const {
            return "Steam is not running or no user is logged in, and the server list needs your Steam account.";
        }
        std::string operator()(const LobbyUnreachable& e) const {
            return "The Assetto Corsa lobby is not reachable: " + e.text;
        }
        std::string operator()(const ServerNoAnswer& e) const { return "The server did not answer: " + e.text; }
        std::string operator()(const UnexpectedAnswer& e) const {
            return "Unexpected answer from the server: " + e.text;
        }
    };
    return std::visit(Visit{}, error);
}

std::expected<std::string, std::string> http_get_text(std::string_view url, std::uint64_t timeout_secs,
                                                      std::uint64_t cap) {
    try {
        http::Request req;
        req.url = std::string(url);
        req.user_agent = "Assetto Corsa Launcher";
        req.connect_timeout = std::chrono::milliseconds(0); // the overall time-out bounds it
        req.stall_timeout = std::chrono::milliseconds(0);
        const std::uint64_t max_secs = 365ull * 24 * 3600;
        // Clamped to a year before the conversion: 31536000 s makes 31536000000 ms, while a huge
        // count times 1000 would overflow the signed value.
        req.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(std::min(timeout_secs, max_secs)) * 1000);
        // A zero time-out switches the limit off, as for the two fields above, so a caller's 0
        // becomes the shortest wait instead of an endless one.
        if (timeout_secs == 0) req.timeout = std::chrono::milliseconds(1);

        std::string body;
        int bad_status = 0;
        bool over_cap = false;
        http::StreamHandlers h;
        // Stops on a bad status before any body is taken, so an error page never lands in `body`.
        h.on_head = [&](const http::ResponseHead& head) {
            if (!head.ok()) {
                bad_status = head.status;
                return false;
            }
            return true;
        };
        h.on_data = [&](std::string_view block) {
            // `body` never grows past `cap`, so the subtraction cannot wrap. With a cap of 10 and
            // 8 held, a block of 2 fits and one of 3 ends the transfer.
            if (block.size() > cap - body.size()) {
                over_cap = true;
                return false;
            }
            body.append(block);
            return true;
        };
        auto head = http::get_stream(req, h);
        if (bad_status != 0) return std::unexpected("HTTP " + std::to_string(bad_status));
        if (over_cap) return std::unexpected("the response body is larger than request limit: " + std::to_string(cap));
        if (!head) {
            const http::Error& e = head.error();
            if (e.kind == http::ErrorKind::Timeout) return std::unexpected(std::string("timeout: global"));
            switch (e.cause) {
            case http::ErrorCause::HostNotFound: return std::unexpected(std::string("host not found"));
            case http::ErrorCause::TooManyRedirects: return std::unexpected(std::string("too many redirects"));
            case http::ErrorCause::ConnectFailed:
                // An os_error of 0 means there is no system code to put into words, hence the
                // general text below.
                if (e.os_error != 0) return std::unexpected("io: " + vyre::platform::os_error_text(e.os_error));
                return std::unexpected(std::string("connection failed"));
            case http::ErrorCause::Stalled: // a timeout: told above
            case http::ErrorCause::Other: break;
            }
            return std::unexpected(e.message);
        }
        // A final 2xx answer whose head came with no body at all (204, or an empty 200).
        if (!head->ok()) return std::unexpected("HTTP " + std::to_string(head->status));
        // Checked on the whole body, since a block may end in the middle of a UTF-8 sequence.
        if (!ac::core::is_valid_utf8(body))
            return std::unexpected(std::string("error decoding response body: invalid UTF-8"));
        return body;
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

} // namespace ac::online
