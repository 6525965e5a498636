#pragma once
// The program's one HTTP client (libcurl underneath): GET, PUT, POST or DELETE with headers and a
// request body, timeouts, gzip and chunked bodies, redirects, a progress callback that can cancel,
// and streaming of the body to a sink.
// Only http and https URLs are fetched, also after a redirect. Blocking: call it from a worker.
//
// A response with any status is a response (a 404 is not an error here); errors are failures of
// the transfer itself (no connection, timeout, cancel, broken stream).
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vyre::platform::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

enum class Method { Get, Put, Post, Delete };

struct Request {
    std::string url;
    Method method = Method::Get;
    // The request body of a PUT, POST or DELETE, sent with its Content-Length (none: an empty body).
    // A GET sends no body.
    std::optional<std::string> body{};
    Headers headers{};                                // sent as given
    std::chrono::milliseconds connect_timeout{30'000}; // 0: curl's default
    std::chrono::milliseconds timeout{0};              // the whole transfer; 0: no limit
    // No byte received or sent for this long (before the answer too): fails as a Timeout with the
    // cause Stalled. 0: no limit.
    std::chrono::milliseconds stall_timeout{60'000};
    // Ask for gzip/deflate and decode it. The bodies handed out are decoded, while an announced
    // Content-Length counts the encoded bytes: turn this off where received / length must add up.
    bool accept_compressed = true;
    bool follow_redirects = true;
    std::string user_agent = "Vyre-Ridirad-Aduvode";
};

struct ResponseHead {
    int status = 0;
    std::string reason;          // the reason phrase the server sent (empty over HTTP/2)
    Headers headers;             // of the final response, names as sent
    std::optional<std::uint64_t> content_length; // as announced; none when not announced
    std::string effective_url;   // after redirects

    // The first header of that name (ASCII case-insensitive).
    std::optional<std::string> header(std::string_view name) const;
    bool ok() const { return status >= 200 && status <= 299; }
};

struct Response : ResponseHead {
    std::string body;
};

enum class ErrorKind { Network, Timeout, Cancelled, BadUrl };

// What went wrong below the kind, for callers that word the failure themselves.
enum class ErrorCause { Other, HostNotFound, TooManyRedirects, ConnectFailed, Stalled };

struct Error {
    ErrorKind kind = ErrorKind::Network;
    std::string message; // the client's own text, naming the failure
    ErrorCause cause = ErrorCause::Other;
    int os_error = 0;    // the system's error number behind a failed connection, 0 when none
};

// Receives the head of the final response once, as soon as its header block has ended (before any
// of its body arrives); the heads of redirects that are followed and of interim 1xx answers are not
// handed out. A deadline for the body can therefore start here.
using HeadFn = std::function<bool(const ResponseHead&)>;
// Receives each block of the body as it arrives.
using DataFn = std::function<bool(std::string_view block)>;
// Called now and then during the transfer with the body bytes received and the announced total.
using ProgressFn = std::function<bool(std::uint64_t received, std::optional<std::uint64_t> total)>;
// Each returns false to cancel the transfer, which then fails with ErrorKind::Cancelled.

struct StreamHandlers {
    HeadFn on_head{};
    DataFn on_data{};
    ProgressFn on_progress{};
};

// Streams the body to the handlers; answers the head of the response.
std::expected<ResponseHead, Error> get_stream(const Request& request, const StreamHandlers& handlers);

// Fetches the whole body into memory.
std::expected<Response, Error> get(const Request& request, const ProgressFn& on_progress = {});
// The same for any method: the request's method and body are sent as given.
inline std::expected<Response, Error> send(const Request& request) { return get(request); }

// The standard reason phrase of a status code ("Not Found" for 404); empty for unknown codes.
std::string_view canonical_reason(int status);

} // namespace vyre::platform::http
