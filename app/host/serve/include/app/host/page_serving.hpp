#pragma once
// Answers requests of the page's own origin from the embedded front end: the path is looked up in
// the file table (with ".html" and "/index.html" tried after it), every unknown path gets the page
// itself, the file is decompressed, and HTML answers carry the content-security policy completed
// with the script hashes. Shared by the window's scheme handler and the HTTP test bridge.
#include <optional>
#include <string>
#include <string_view>

#include "app/host/embedded.hpp"

namespace app::host {

struct PageResponse {
    int status = 200;
    std::string content_type;
    std::string body;
    std::optional<std::string> csp; // the Content-Security-Policy header, HTML answers only
};

// The policy of the application as configured, before script sources are added.
std::string configured_csp();

// Serves `url_path`: the path part of a request URL, still percent-encoded (a query or fragment
// is ignored).
PageResponse serve_page(const EmbeddedAssets& assets, std::string_view url_path);

// Decodes %XX escapes; invalid UTF-8 in the result becomes U+FFFD.
std::string percent_decode(std::string_view s);

// The decompressed bytes of a key ("/index.html"), or none when the table lacks it or the block is
// damaged.
std::optional<std::string> lookup_file(const EmbeddedAssets& assets, std::string_view key);

} // namespace app::host
