#include "schemes.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/host/embedded.hpp"
#include "app/host/page_serving.hpp"
#include "app/host/thumbnails.hpp"
#include "vyre/platform/thread.hpp"

namespace app::host {
namespace {

AssetScope* g_scope = nullptr;

void finish(WebKitURISchemeRequest* request, int status, const std::string& type, std::string body,
            const std::string* csp) {
    // The bytes live in `copy` until the stream lets go of them.
    auto* copy = new std::string(std::move(body));
    const auto size = static_cast<gint64>(copy->size());
    GBytes* bytes = g_bytes_new_with_free_func(copy->data(), copy->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, copy);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (csp) soup_message_headers_append(headers, "Content-Security-Policy", csp->c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// The path part of "<scheme>://<host>/<path>?query".
std::string_view path_of(std::string_view uri) {
    size_t start = uri.find("://");
    if (start == std::string_view::npos) return {};
    size_t slash = uri.find('/', start + 3);
    if (slash == std::string_view::npos) return "/";
    return uri.substr(slash);
}

void on_page_request(WebKitURISchemeRequest* request, gpointer) {
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    PageResponse r = serve_page(embedded_assets(), path_of(uri));
    finish(request, r.status, r.content_type, std::move(r.body), r.csp ? &*r.csp : nullptr);
}

// Asset requests are answered off the main thread: reading a picture (and making its card-size
// copy the first time) takes long enough to hold up the window's frames. A few workers take the
// requests in turn; each answer is handed back to the main thread, where WebKit takes it.
class AssetWorkers {
public:
    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            if (threads_.empty())
                for (int i = 0; i < kThreads; ++i)
                    threads_.emplace_back([this](std::stop_token st) { run(st); });
            jobs_.push_back(std::move(job));
        }
        cv_.notify_one();
    }

private:
    static constexpr int kThreads = 3;

    void run(std::stop_token st) {
        vyre::platform::run_thread_start_hook();
        vyre::platform::set_current_thread_name("vyre-assets");
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                if (!cv_.wait(lock, st, [&] { return !jobs_.empty(); })) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            try {
                job();
            } catch (...) {
                // A job answers its own request; one that throws leaves only its picture missing.
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable_any cv_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::jthread> threads_;
};

AssetWorkers& asset_workers() {
    // The cache the workers use is made first, so that it outlives them when the program ends.
    static Thumbnails& thumbnails = program_thumbnails();
    static AssetWorkers workers;
    (void)thumbnails;
    return workers;
}

struct AssetAnswer {
    WebKitURISchemeRequest* request; // one reference, given up in deliver
    AssetResponse response;
};

void on_asset_request(WebKitURISchemeRequest* request, gpointer) {
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    std::string_view path = path_of(uri);
    const size_t query = path.find('?');
    const int width = query == std::string_view::npos ? 0 : width_from_query(path.substr(query + 1));
    path = path.substr(0, path.find_first_of("?#"));
    if (!path.empty()) path.remove_prefix(1); // the slash after the host
    // The scope is checked here (it belongs to the window); the workers get only the file.
    auto file = g_scope->check(percent_decode(path));
    if (!file) {
        finish(request, 403, "text/plain", file.error(), nullptr);
        return;
    }
    auto* answer = new AssetAnswer{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), {}};
    asset_workers().post([answer, file = std::move(*file), width] {
        answer->response = answer_asset(file, width);
        g_main_context_invoke(
            nullptr,
            [](gpointer p) -> gboolean {
                std::unique_ptr<AssetAnswer> a(static_cast<AssetAnswer*>(p));
                finish(a->request, a->response.status, a->response.content_type, std::move(a->response.body), nullptr);
                g_object_unref(a->request);
                return G_SOURCE_REMOVE;
            },
            answer);
    });
}

} // namespace

bool is_app_uri(std::string_view uri) {
    std::string_view origin = kPageOrigin;
    return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/');
}

void register_schemes(WebKitWebContext* context, AssetScope& scope) {
    static bool registered = false;
    if (registered) return;
    registered = true;
    g_scope = &scope;
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (const char* scheme : {kPageScheme, "asset"}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
    webkit_web_context_register_uri_scheme(context, kPageScheme, on_page_request, nullptr, nullptr);
    webkit_web_context_register_uri_scheme(context, "asset", on_asset_request, nullptr, nullptr);
}

} // namespace app::host
