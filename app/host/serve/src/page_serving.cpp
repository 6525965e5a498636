/*
 * Serves the page's files from a table of Brotli-compressed assets in memory. serve_page cleans
 * the URL path, tries a few keys for it, unpacks the first one found and picks its content type,
 * adding a content security policy for HTML. A path that matches no file gets /index.html, so the
 * 500 answer is left for a table without that file or for data that does not unpack.
 */
#include "app/host/page_serving.hpp"

#include <algorithm>
#include <array>

#include <brotli/decode.h>

#include "ac/core/json.hpp"

namespace app::host {
namespace {

// There is no script-src here, so default-src governs scripts until page_csp adds one.
constexpr std::string_view kCsp =
    "default-src 'self'; "
    "img-src 'self' asset: http://asset.localhost data: https: http:; "
    "style-src 'self' 'unsafe-inline'";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Table keys start with a slash and use forward slashes: "a\b.js" becomes "/a/b.js".
std::string normalise_key(std::string_view path) {
    std::string key = "/";
    key.append(path);
    std::replace(key.begin(), key.end(), '\\', '/');
    return key;
}

// The binary search needs the table sorted by key in byte order; otherwise files that are there
// would not be found.
const EmbeddedFile* find_key(const EmbeddedAssets& assets, std::string_view key) {
    auto it = std::lower_bound(assets.files.begin(), assets.files.end(), key,
                               [](const EmbeddedFile& f, std::string_view k) { return f.key < k; });
    if (it != assets.files.end() && it->key == key) return &*it;
    return nullptr;
}

std::optional<std::string> decompress(std::string_view block) {
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return std::nullopt;
    std::string out;
    std::array<uint8_t, 64 * 1024> buf{};
    // The decoder moves avail_in and next_in forward itself, so they live outside the loop, while
    // the output buffer starts afresh in each round.
    size_t avail_in = block.size();
    auto* next_in = reinterpret_cast<const uint8_t*>(block.data());
    BrotliDecoderResult r;
    do {
        size_t avail_out = buf.size();
        uint8_t* next_out = buf.data();
        r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - avail_out);
    } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(st);
    // All the input was given at once, so a request for more means the block is cut short and
    // counts as a failure.
    if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
}

std::string content_type_for(std::string_view key, std::string_view bytes) {
    static constexpr std::string_view kPng = "\x89PNG\r\n\x1a\n";
    // The PNG signature wins over the name, so a PNG stored under another extension still gets the
    // right type.
    if (bytes.substr(0, kPng.size()) == kPng) return "image/png";
    struct Ext { std::string_view ext, type; };
    static constexpr Ext kTypes[] = {
        {".html", "text/html"},       {".js", "text/javascript"}, {".css", "text/css"},
        {".json", "application/json"}, {".svg", "image/svg+xml"}, {".woff2", "font/woff2"},
        {".ico", "image/x-icon"},     {".txt", "text/plain"},
    };
    for (const auto& e : kTypes)
        if (ends_with(key, e.ext)) return std::string(e.type);
    return "application/octet-stream";
}

std::string page_csp(const EmbeddedAssets& assets, std::string_view key) {
    std::string script_src;
    for (auto h : assets.script_hashes) script_src.append(" ").append(h);
    for (const auto& page : assets.pages)
        if (page.key == key)
            for (auto h : page.inline_hashes) script_src.append(" ").append(h);
    std::string csp(kCsp);
    // A script-src replaces default-src for scripts, so 'self' has to be named again beside the
    // hashes.
    if (!script_src.empty()) csp.append("; script-src 'self'").append(script_src);
    return csp;
}

} // namespace

std::string configured_csp() { return std::string(kCsp); }

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // Both digits must be there: "%41" becomes 4 * 16 + 1 = 65, "A", while "%4" and "%zz" stay
        // as they are. A plus sign is not turned into a space.
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    // Checked after decoding, since several escapes together may form one character.
    return ac::core::to_valid_utf8(out);
}

// Takes an exact key, with none of serve_page's fallbacks; a missing file and a damaged one both
// give none.
std::optional<std::string> lookup_file(const EmbeddedAssets& assets, std::string_view key) {
    const EmbeddedFile* f = find_key(assets, key);
    if (!f) return std::nullopt;
    return decompress(f->brotli);
}

PageResponse serve_page(const EmbeddedAssets& assets, std::string_view url_path) {
    url_path = url_path.substr(0, url_path.find_first_of("?#"));
    if (!url_path.empty() && url_path.back() == '/') url_path.remove_suffix(1);
    std::string path = percent_decode(url_path);
    if (path.empty())
        path = "index.html";
    else if (path.front() == '/')
        path.erase(0, 1);

    // "/cars/" has become "cars" by now, which tries /cars, /cars.html, /cars/index.html and then
    // /index.html.
    const std::string candidates[] = {normalise_key(path), normalise_key(path + ".html"),
                                      normalise_key(path + "/index.html"), "/index.html"};
    for (const auto& key : candidates) {
        const EmbeddedFile* f = find_key(assets, key);
        if (!f) continue;
        auto bytes = decompress(f->brotli);
        // A damaged file ends the search, rather than letting a later candidate hide the damage.
        if (!bytes) break;
        PageResponse r;
        r.content_type = content_type_for(key, *bytes);
        // The key that was found picks the inline hashes, so a fallback to /index.html gets that
        // page's own.
        if (ends_with(key, ".html")) r.csp = page_csp(assets, key);
        r.body = std::move(*bytes);
        return r;
    }
    return PageResponse{500, "text/plain", "asset not found: " + path, std::nullopt};
}

} // namespace app::host
