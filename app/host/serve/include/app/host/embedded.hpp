#pragma once
// The front-end files compiled into the program: each file brotli-compressed under its key (a path
// beginning with "/"), the script hashes of the content-security policy, and the inline-script
// hashes of each HTML page. The table is generated at build time from the front end's build output.
#include <span>
#include <string_view>

namespace app::host {

struct EmbeddedFile {
    std::string_view key;    // "/index.html", "/_app/immutable/...": sorted ascending
    std::string_view brotli; // the compressed bytes (files with equal bytes share one block)
};

struct EmbeddedPage {
    std::string_view key;                        // an ".html" key
    std::span<const std::string_view> inline_hashes; // "'sha256-...'" of each inline script, in order
};

struct EmbeddedAssets {
    std::span<const EmbeddedFile> files;
    std::span<const std::string_view> script_hashes; // "'sha256-...'" of every ".js" file, ascending
    std::span<const EmbeddedPage> pages;
};

// The table built into this program.
const EmbeddedAssets& embedded_assets();

} // namespace app::host
