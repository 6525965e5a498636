#include "schemes.hpp"

#include <string>

#include "app/host/embedded.hpp"
#include "app/host/page_serving.hpp"
#include "vyre/platform/fs.hpp"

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

void on_asset_request(WebKitURISchemeRequest* request, gpointer) {
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    std::string_view path = path_of(uri);
    path = path.substr(0, path.find_first_of("?#"));
    if (!path.empty()) path.remove_prefix(1); // the slash after the host
    auto file = g_scope->check(percent_decode(path));
    if (!file) {
        finish(request, 403, "text/plain", file.error(), nullptr);
        return;
    }
    auto bytes = vyre::platform::read_file(file->path);
    if (!bytes) {
        finish(request, 404, "text/plain", bytes.error(), nullptr);
        return;
    }
    finish(request, 200, file->content_type, std::move(*bytes), nullptr);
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
