/*
 * Decides whether a requested image path may be served. Allowed folders are stored in canonical
 * form and check brings the request to the same form, so links and ".." are gone from both sides
 * before they are compared. One mutex guards the folder list, while the file system is asked
 * outside it. A step that fails ends in a refusal with its reason.
 */
#include "app/host/asset_scope.hpp"

#include <algorithm>
#include <cctype>

#include "vyre/platform/text.hpp"

namespace app::host {
namespace fs = std::filesystem;

namespace {

// Compares component by component, so "/a/bc" is not below "/a/b", which a text prefix test would
// accept. A path equal to `dir` passes too.
bool is_below(const fs::path& p, const fs::path& dir) {
    auto pi = p.begin();
    for (auto di = dir.begin(); di != dir.end(); ++di, ++pi) {
        if (di->empty()) continue; // a trailing separator
        if (pi == p.end() || *pi != *di) return false;
    }
    return true;
}

} // namespace

std::string image_content_type(const fs::path& p) {
    std::string ext = vyre::platform::path_utf8(p.extension());
    // The table holds lower-case extensions, so ".PNG" must become ".png" first.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    struct Ext { const char *ext, *type; };
    static constexpr Ext kTypes[] = {
        {".png", "image/png"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},
        {".gif", "image/gif"}, {".webp", "image/webp"}, {".bmp", "image/bmp"},
        {".ico", "image/x-icon"},
    };
    for (const auto& e : kTypes)
        if (ext == e.ext) return e.type;
    return {};
}

void AssetScope::allow_dir(const fs::path& dir) {
    std::error_code ec;
    fs::path c = fs::canonical(dir, ec);
    if (ec || !fs::is_directory(c, ec)) return;
    std::lock_guard lock(mutex_);
    // Two spellings of one folder share a canonical form and are stored once.
    if (std::find(dirs_.begin(), dirs_.end(), c) == dirs_.end()) dirs_.push_back(std::move(c));
}

std::expected<AssetFile, std::string> AssetScope::check(const fs::path& requested) const {
    if (!requested.is_absolute()) return std::unexpected("path is not absolute");
    std::error_code ec;
    fs::path c = fs::canonical(requested, ec);
    if (ec) return std::unexpected("file not found");
    bool allowed = false;
    {
        std::lock_guard lock(mutex_);
        allowed = std::any_of(dirs_.begin(), dirs_.end(),
                              [&](const fs::path& d) { return is_below(c, d); });
    }
    if (!allowed) return std::unexpected("path is outside the allowed folders");
    if (!fs::is_regular_file(c, ec)) return std::unexpected("not a regular file");
    std::string type = image_content_type(c);
    if (type.empty()) return std::unexpected("not an image file");
    // Hands back the canonical path that was checked, not the requested spelling.
    return AssetFile{std::move(c), std::move(type)};
}

} // namespace app::host
