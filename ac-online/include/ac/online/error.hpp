#pragma once
// The online subsystem's failures as the player sees them, and its one plain HTTP request.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace ac::online {

struct NoSteamUser {};
struct LobbyUnreachable { std::string text; };
struct ServerNoAnswer { std::string text; };
struct UnexpectedAnswer { std::string text; };

using OnlineError = std::variant<NoSteamUser, LobbyUnreachable, ServerNoAnswer, UnexpectedAnswer>;

// The message shown to the player; the carried text is put in unchanged.
std::string fmt_online_error(const OnlineError& error);

// Fetches `url` (http or https) and returns its body as UTF-8 text, or the failure's text.
// `timeout_secs` covers the whole call (resolution, connection, waiting, the body); statuses outside
// 200-299 fail as "HTTP <code>" before any of the body is kept; a body longer than `cap` bytes
// (counted after gzip decoding) fails. Blocking; never throws.
std::expected<std::string, std::string> http_get_text(std::string_view url, std::uint64_t timeout_secs,
                                                      std::uint64_t cap);

} // namespace ac::online
