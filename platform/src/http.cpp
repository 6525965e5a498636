/*
 * Runs blocking HTTP transfers through libcurl, whose functions are looked up at run time.
 * get_stream configures one easy handle and shares a single Transfer with the header, body and
 * progress callbacks, which run inside easy_perform. The response head goes to the caller once,
 * ahead of the body blocks. When a callback stops the transfer it leaves a flag in Transfer, and
 * get_stream looks at the flags before curl's result code. get is built on get_stream and gathers
 * the body in memory.
 */
#include "vyre/platform/http.hpp"

#include <curl/curl.h>
#include <dlfcn.h>

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <type_traits>

#include "vyre/platform/process.hpp"

namespace vyre::platform::http {

namespace {

// libcurl is opened on the first transfer, not linked: it brings a dozen TLS, LDAP and SSH
// libraries that every start would otherwise load and relocate before the window could open.
struct Curl {
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
};

constexpr const char* kCurlLibrary = "libcurl.so.4";

// The library's functions, or why they could not be had.
const std::expected<Curl, std::string>& curl_library() {
    // A local static is initialised once even when several threads arrive together. The outcome is
    // kept either way, so a failed load is not tried again in this process.
    static const std::expected<Curl, std::string> loaded = []() -> std::expected<Curl, std::string> {
        // RTLD_NOW resolves the library's symbols here, so an unusable library fails at this point
        // and not in the middle of a transfer. The handle stays open because the function pointers
        // need it.
        void* lib = ::dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            const char* why = ::dlerror();
            return std::unexpected(std::string("The network library (") + kCurlLibrary + ") could not be loaded" +
                                   (why ? std::string(": ") + why : std::string()));
        }
        Curl c;
        bool complete = true;
        // The cast takes its type from the field itself. `complete` stays false after the first
        // missing name, so one check after the last bind is enough.
        const auto bind = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
            complete = complete && fn != nullptr;
        };
        bind(c.global_init, "curl_global_init");
        bind(c.easy_init, "curl_easy_init");
        bind(c.easy_cleanup, "curl_easy_cleanup");
        bind(c.easy_setopt, "curl_easy_setopt");
        bind(c.easy_getinfo, "curl_easy_getinfo");
        bind(c.easy_perform, "curl_easy_perform");
        bind(c.easy_strerror, "curl_easy_strerror");
        bind(c.slist_append, "curl_slist_append");
        bind(c.slist_free_all, "curl_slist_free_all");
        if (!complete)
            return std::unexpected(std::string("The network library (") + kCurlLibrary + ") lacks a function it should have");
        // Once per process, before any transfer, as the library asks.
        c.global_init(CURL_GLOBAL_DEFAULT);
        return c;
    }();
    return loaded;
}

// The deleters carry the function table because the cleanup functions are known only at run time.
// The table is a static of curl_library, so it outlives the handles.
struct EasyDeleter {
    const Curl* api;
    void operator()(CURL* c) const { api->easy_cleanup(c); }
};
struct SlistDeleter {
    const Curl* api;
    void operator()(curl_slist* l) const { api->slist_free_all(l); }
};

// Returning a reference to a static lets get_stream choose between this and the request's body
// without copying, and gives curl a pointer that stays valid.
const std::string& empty_body() {
    static const std::string empty;
    return empty;
}

// Line endings are stripped only from the back. The bare "\r\n" that closes a header block
// therefore trims to nothing, which is how on_header recognises it.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

using Clock = std::chrono::steady_clock;

// The state of one transfer, handed to the callbacks as their user pointer. It lives on
// get_stream's stack and borrows the library table, the curl handle and the handlers, which must
// all last until easy_perform returns.
struct Transfer {
    const Curl* api = nullptr;
    CURL* curl = nullptr;
    const StreamHandlers* handlers = nullptr;
    ResponseHead head;
    bool head_delivered = false;
    bool cancelled = false;
    bool follow_redirects = true;
    // The stall deadline: moved on by every byte that comes or goes.
    std::chrono::milliseconds stall{0};
    Clock::time_point last_activity = Clock::now();
    curl_off_t last_down = 0, last_up = 0;
    bool stalled = false;

    // Whether the response whose header block just ended is the one handed out: interim 1xx answers
    // and redirects that curl goes on to follow are not.
    bool is_final_response() const {
        long code = 0;
        api->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        if (code >= 100 && code <= 199) return false;
        // A redirect counts as interim only if it says where to go: with following on, a 302 with
        // a Location waits for the next response, while a 304 without one is final. If curl does
        // not follow after all, on_write or the end of get_stream still delivers the head.
        if (follow_redirects && code >= 300 && code <= 399) {
            auto location = head.header("Location");
            if (location && !location->empty()) return false;
        }
        return true;
    }

    // Fills in what the headers told and hands the head out once.
    bool deliver_head() {
        if (head_delivered) return true;
        // Set before the handler runs, so on_head is called at most once even if it refuses. Later
        // calls return true, so the refusal is remembered in `cancelled`.
        head_delivered = true;
        long code = 0;
        api->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        head.status = static_cast<int>(code);
        // curl reports -1 for an unknown length, and content_length is then left as it was. Zero
        // is a real length and is stored.
        curl_off_t len = -1;
        if (api->easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len) == CURLE_OK && len >= 0)
            head.content_length = static_cast<std::uint64_t>(len);
        char* url = nullptr;
        if (api->easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) head.effective_url = url;
        if (handlers->on_head && !handlers->on_head(head)) {
            cancelled = true;
            return false;
        }
        return true;
    }
};

// curl calls this with one complete header line at a time. Returning anything other than the size
// received aborts the transfer, so a refused head returns 0.
size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t total = size * n;
    t->last_activity = Clock::now();
    std::string_view line(data, total);
    if (trim(line).empty()) {
        // The header block has ended: the final response's head goes out now, before its body,
        // so that a body that never starts still meets the caller's deadline.
        if (!t->head_delivered && t->is_final_response() && !t->deliver_head()) return 0;
        return total;
    }
    if (line.starts_with("HTTP/")) {
        // A new response begins (after a redirect or a 100 Continue): forget the earlier headers.
        t->head.headers.clear();
        t->head.reason.clear();
        // The reason is what follows the second space: "HTTP/1.1 404 Not Found" gives "Not Found".
        // "HTTP/2 200" has no second space once trimmed and leaves the reason empty.
        std::string_view rest = trim(line);
        auto sp1 = rest.find(' ');
        if (sp1 != std::string_view::npos) {
            auto sp2 = rest.find(' ', sp1 + 1);
            if (sp2 != std::string_view::npos) t->head.reason = std::string(trim(rest.substr(sp2 + 1)));
        }
        return total;
    }
    // Splitting at the first colon keeps later ones in the value: "X: a:b" gives "X" and "a:b".
    // Repeated names are all kept, in order of arrival.
    auto colon = line.find(':');
    if (colon != std::string_view::npos)
        t->head.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                     std::string(trim(line.substr(colon + 1))));
    return total;
}

size_t on_write(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t total = size * n;
    // Usually the head is already out and this does nothing; it covers a response that on_header
    // held back as interim.
    if (!t->deliver_head()) return CURL_WRITEFUNC_ERROR;
    if (t->handlers->on_data && !t->handlers->on_data(std::string_view(data, total))) {
        t->cancelled = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return total;
}

// Returning nonzero makes curl abort. The stall check comes first, so it works even without an
// on_progress handler.
int on_xferinfo(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    if (t->stall.count() > 0) {
        const auto now = Clock::now();
        // Any change in either counter counts as activity, even a step back. With a stall of 5000
        // ms, a call 4900 ms after the last activity passes and one at 5100 ms stops the transfer.
        if (dlnow != t->last_down || ulnow != t->last_up) {
            t->last_down = dlnow;
            t->last_up = ulnow;
            t->last_activity = now;
        } else if (now - t->last_activity >= t->stall) {
            t->stalled = true;
            return 1;
        }
    }
    if (!t->handlers->on_progress) return 0;
    std::optional<std::uint64_t> total;
    // curl gives a total of 0 while the size is unknown; the handler then gets no total instead of
    // a false zero.
    if (dltotal > 0) total = static_cast<std::uint64_t>(dltotal);
    if (!t->handlers->on_progress(static_cast<std::uint64_t>(dlnow < 0 ? 0 : dlnow), total)) {
        t->cancelled = true;
        return 1;
    }
    return 0;
}

ErrorKind kind_of(CURLcode rc) {
    switch (rc) {
    case CURLE_OPERATION_TIMEDOUT: return ErrorKind::Timeout;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return ErrorKind::BadUrl;
    default: return ErrorKind::Network;
    }
}

} // namespace

// The first match wins when a header is repeated.
std::optional<std::string> ResponseHead::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (ascii_iequals(k, name)) return v;
    return std::nullopt;
}

// Blocks until the transfer ends, calling the handlers on the calling thread. An HTTP error status
// such as 404 is still a success here: the head is returned, and Error is kept for transfers that
// failed or were stopped.
std::expected<ResponseHead, Error> get_stream(const Request& request, const StreamHandlers& handlers) {
    const auto& library = curl_library();
    if (!library) return std::unexpected(Error{ErrorKind::Network, library.error()});
    const Curl& api = *library;
    std::unique_ptr<CURL, EasyDeleter> easy(api.easy_init(), EasyDeleter{&api});
    if (!easy) return std::unexpected(Error{ErrorKind::Network, "Could not start an HTTP transfer"});
    CURL* c = easy.get();

    Transfer t;
    t.api = &api;
    t.curl = c;
    t.handlers = &handlers;
    t.follow_redirects = request.follow_redirects;
    t.stall = request.stall_timeout;
    // Starts empty, so that an empty buffer afterwards means curl wrote no details and the general
    // text for the code is used.
    char errbuf[CURL_ERROR_SIZE] = {};

    std::unique_ptr<curl_slist, SlistDeleter> hdrs(nullptr, SlistDeleter{&api});
    for (const auto& [k, v] : request.headers) {
        std::string line = k + ": " + v;
        // Append returns the head of the list, which is the same pointer from the second header
        // on. The old owner must let go before reset, or it would free the list it is about to
        // hold. On failure the old list is still owned and gets freed.
        curl_slist* next = api.slist_append(hdrs.get(), line.c_str());
        if (!next) return std::unexpected(Error{ErrorKind::Network, "Out of memory"});
        (void)hdrs.release();
        hdrs.reset(next);
    }

    api.easy_setopt(c, CURLOPT_URL, request.url.c_str());
    // Both the first address and every redirect are held to these two schemes, so a server cannot
    // send the transfer on to a local file.
    api.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    api.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for its timeouts, which would disturb a program with several
    // threads.
    api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    api.easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
    api.easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    switch (request.method) {
    case Method::Get: break;
    case Method::Post: api.easy_setopt(c, CURLOPT_POST, 1L); break;
    // CUSTOMREQUEST changes only the method word; the body options below make curl send a body
    // with it.
    case Method::Put: api.easy_setopt(c, CURLOPT_CUSTOMREQUEST, "PUT"); break;
    case Method::Delete: api.easy_setopt(c, CURLOPT_CUSTOMREQUEST, "DELETE"); break;
    }
    if (request.method != Method::Get) {
        // curl reads the body from here during the transfer; `request` outlives it.
        const std::string& body = request.body ? *request.body : empty_body();
        // With the size given, a body containing zero bytes is sent whole instead of ending at the
        // first one.
        api.easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        api.easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
        // A redirect keeps the method and the body (curl turns a POST into a GET otherwise).
        api.easy_setopt(c, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
    }
    if (!request.user_agent.empty()) api.easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
    if (hdrs) api.easy_setopt(c, CURLOPT_HTTPHEADER, hdrs.get());
    if (request.accept_compressed) api.easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    // Zero leaves curl's own default in force, here and for the overall timeout.
    if (request.connect_timeout.count() > 0)
        api.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    // This limits the whole transfer, however steadily data flows, while the stall deadline limits
    // only the silent stretches.
    if (request.timeout.count() > 0)
        api.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    // A proxy's answer to CONNECT is not the server's head.
    api.easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    api.easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    api.easy_setopt(c, CURLOPT_HEADERDATA, &t);
    api.easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
    api.easy_setopt(c, CURLOPT_WRITEDATA, &t);
    api.easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_xferinfo);
    api.easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    // The progress callback also keeps the stall deadline (curl calls it about once a second while
    // nothing moves).
    api.easy_setopt(c, CURLOPT_NOPROGRESS, handlers.on_progress || t.stall.count() > 0 ? 0L : 1L);

    // Restarted here so that the set-up above does not count as silence.
    t.last_activity = Clock::now();
    CURLcode rc = api.easy_perform(c);
    // A stop from a callback also makes curl return an error, which kind_of would call a network
    // failure, so both flags are checked before `rc`.
    if (t.stalled) {
        const auto ms = t.stall.count();
        // Whole seconds are shown as such: 30000 gives "30 s", 1500 gives "1500 ms".
        const std::string span = ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
        return std::unexpected(Error{ErrorKind::Timeout, "nothing arrived for " + span, ErrorCause::Stalled});
    }
    if (t.cancelled) return std::unexpected(Error{ErrorKind::Cancelled, "The transfer was cancelled"});
    if (rc != CURLE_OK) {
        std::string msg = errbuf[0] ? std::string(errbuf) : std::string(api.easy_strerror(rc));
        Error err{kind_of(rc), std::move(msg)};
        switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST: err.cause = ErrorCause::HostNotFound; break;
        case CURLE_TOO_MANY_REDIRECTS: err.cause = ErrorCause::TooManyRedirects; break;
        case CURLE_COULDNT_CONNECT: err.cause = ErrorCause::ConnectFailed; break;
        default: break;
        }
        long os_errno = 0;
        if (api.easy_getinfo(c, CURLINFO_OS_ERRNO, &os_errno) == CURLE_OK) err.os_error = static_cast<int>(os_errno);
        return std::unexpected(std::move(err));
    }
    // Delivers a head that was held back and had no body to push it out; otherwise it does
    // nothing.
    if (!t.deliver_head()) return std::unexpected(Error{ErrorKind::Cancelled, "The transfer was cancelled"});
    // The explicit move is needed because a member of a local is not moved on return by itself.
    return std::move(t.head);
}

// The body grows in memory with no limit set here, and only on_progress can cancel. On failure the
// part already received is dropped.
std::expected<Response, Error> get(const Request& request, const ProgressFn& on_progress) {
    Response out;
    StreamHandlers h;
    h.on_data = [&](std::string_view block) {
        out.body.append(block);
        return true;
    };
    h.on_progress = on_progress;
    auto head = get_stream(request, h);
    if (!head) return std::unexpected(std::move(head.error()));
    // Assigns only the base part, leaving the gathered body in place.
    static_cast<ResponseHead&>(out) = std::move(*head);
    return out;
}

// The views point at string literals and so never expire. A status not listed, such as 299, gives
// an empty view.
std::string_view canonical_reason(int status) {
    switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
    }
}

} // namespace vyre::platform::http
