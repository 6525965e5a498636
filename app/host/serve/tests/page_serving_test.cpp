/*
 * Runs serve_page over a small set of Brotli-compressed files built in memory. A request path is
 * decoded and looked up with fallbacks, and the response carries the unpacked body, a content type
 * and, for HTML, a content security policy put together from the script hashes. The tables are
 * constants shared by the tests; only the test without an index builds its own.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include "app/host/page_serving.hpp"

namespace app::host {
namespace {

std::string brotli(std::string_view s) {
    std::string out(BrotliEncoderMaxCompressedSize(s.size()) + 16, '\0');
    // Goes in as the room available and comes back as the number of bytes written, to which the
    // buffer is then cut.
    size_t n = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.size(),
                          reinterpret_cast<const uint8_t*>(s.data()), &n, reinterpret_cast<uint8_t*>(out.data()));
    out.resize(n);
    return out;
}

// Only the eight signature bytes are real PNG. No test here decodes the picture, they only compare
// its bytes. It has to stand above kLogo, since these constants are initialised from top to
// bottom.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
const std::string kIndex = brotli("<html>index</html>");
const std::string kAbout = brotli("<html>about</html>");
const std::string kDocs = brotli("<html>docs</html>");
const std::string kLogo = brotli(kPng);
const std::string kJs = brotli("export{}");
const std::string kVersion = brotli(R"({"version":"1"})");

// The paths stand in ascending byte order, with '_' before the letters. Two of them share one
// body.
const EmbeddedFile kFiles[] = {
    {"/_app/immutable/entry/start.js", kJs}, {"/_app/version.json", kVersion},
    {"/about.html", kAbout},                 {"/docs/index.html", kDocs},
    {"/favicon.png", kLogo},                 {"/index.html", kIndex},
    {"/logo.png", kLogo},
};
const std::string_view kHashes[] = {"'sha256-A='", "'sha256-B='"};
const std::string_view kInline[] = {"'sha256-I='"};
// Only the index has an inline script hash, which lets the policy test tell hashes of one page
// from those shared by all.
const EmbeddedPage kPages[] = {{"/index.html", kInline}};
const EmbeddedAssets kAssets{kFiles, kHashes, kPages};

TEST(PageServing, LooksUpKeysWithFallbacks) {
    struct Case { std::string_view path, body; };
    // "/about" finds about.html and "/docs" finds docs/index.html, while a path that matches
    // nothing gets the index with status 200, not a 404. Before the lookup a query is cut off, a
    // backslash counts as a slash and %64 becomes "d".
    const Case cases[] = {
        {"/", "<html>index</html>"},
        {"", "<html>index</html>"},
        {"/no/such/file", "<html>index</html>"},
        {"/about", "<html>about</html>"},
        {"/about/", "<html>about</html>"},
        {"/docs", "<html>docs</html>"},
        {"/%64ocs", "<html>docs</html>"},
        {"/_app/immutable/entry/start.js", "export{}"},
        {"/_app\\immutable\\entry\\start.js", "export{}"},
        {"/_app/version.json?x=1", R"({"version":"1"})"},
    };
    for (const auto& c : cases) {
        PageResponse r = serve_page(kAssets, c.path);
        EXPECT_EQ(r.status, 200) << c.path;
        EXPECT_EQ(r.body, c.body) << c.path;
    }
}

TEST(PageServing, ContentTypesAndPolicy) {
    struct Case { std::string_view path, type; bool csp; };
    const Case cases[] = {
        {"/", "text/html", true},
        {"/_app/immutable/entry/start.js", "text/javascript", false},
        {"/_app/version.json", "application/json", false},
        {"/logo.png", "image/png", false},
    };
    for (const auto& c : cases) {
        PageResponse r = serve_page(kAssets, c.path);
        EXPECT_EQ(r.content_type, c.type) << c.path;
        EXPECT_EQ(r.csp.has_value(), c.csp) << c.path;
    }
    // The script-src part is appended to the configured policy: 'self' first, then the file hashes
    // in table order, then the page's own inline hashes.
    EXPECT_EQ(*serve_page(kAssets, "/").csp,
              configured_csp() + "; script-src 'self' 'sha256-A=' 'sha256-B=' 'sha256-I='");
    // Another page carries the file hashes but not the inline hash of index.html.
    EXPECT_EQ(*serve_page(kAssets, "/about").csp, configured_csp() + "; script-src 'self' 'sha256-A=' 'sha256-B='");
    EXPECT_EQ(configured_csp(), "default-src 'self'; img-src 'self' asset: http://asset.localhost data: https: "
                                "http:; style-src 'self' 'unsafe-inline'");
    EXPECT_EQ(serve_page(kAssets, "/logo.png").body, serve_page(kAssets, "/favicon.png").body);
}

TEST(PageServing, MissingIndexGives500) {
    const EmbeddedFile files[] = {{"/logo.png", kLogo}};
    const EmbeddedAssets assets{files, {}, {}};
    // With no index even the last fallback fails. The message names the path as looked up, decoded
    // and without its leading slash.
    PageResponse r = serve_page(assets, "/some%20where");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.content_type, "text/plain");
    EXPECT_EQ(r.body, "asset not found: some where");
    EXPECT_EQ(serve_page(assets, "/logo.png").status, 200);
}

TEST(PageServing, PercentDecoding) {
    struct Case { std::string_view in, out; };
    // An escape that is not two hex digits stays as it was written. Decoded bytes must also form
    // UTF-8: C3 A9 is one valid character, but a lone FF is replaced by U+FFFD, the bytes EF BF
    // BD.
    const Case cases[] = {
        {"a%20b", "a b"}, {"%zz", "%zz"}, {"%4", "%4"}, {"%C3%A9", "\xC3\xA9"}, {"%FF", "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

} // namespace
} // namespace app::host
