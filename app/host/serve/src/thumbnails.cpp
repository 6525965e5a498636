/*
 * Makes smaller copies of JPEG and PNG pictures and keeps them in a cache folder.
 * Thumbnails::picture rounds the asked width up to a listed one, looks for a copy under a hashed
 * name and otherwise decodes, scales, encodes and stores one. When a copy cannot or need not be
 * made it returns the original bytes, so an unreadable original is its one error. After each
 * stored copy the folder's size is kept in bounds, and the asset functions turn the outcome into a
 * status and body.
 */
#include "app/host/thumbnails.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <sodium.h>

#include "app/version.hpp"
#include "picture_codec.hpp"
#include "vyre/platform/fs.hpp"
#include "vyre/platform/paths.hpp"
#include "vyre/platform/text.hpp"

namespace app::host {
namespace fs = std::filesystem;

namespace {

// Part of every key: a change to how pictures are made gives every picture a new name.
constexpr std::string_view kKeyVersion = "card-picture 1";

// The cache file's name without its extension: 32 hex digits of a BLAKE2b hash of the original's
// identity and the width.
std::string cache_name(const fs::path& original, std::uintmax_t size, long long mtime, int width) {
    // Size and time are in the key, so a changed original gets a new name and its old copy is
    // simply no longer asked for. The line breaks keep fields apart: without them size 12 with
    // time 3 would read like size 1 with time 23.
    std::string key(kKeyVersion);
    key.append("\n").append(vyre::platform::path_utf8(original));
    key.append("\n").append(std::to_string(size));
    key.append("\n").append(std::to_string(mtime));
    key.append("\n").append(std::to_string(width));
    unsigned char hash[16];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(key.data()), key.size(), nullptr, 0);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : hash) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

// A cached picture, when one of either kind is there and holds anything.
std::optional<Picture> cached(const fs::path& dir, const std::string& name) {
    struct Kind { const char *ext, *type; };
    static constexpr Kind kKinds[] = {{".jpg", "image/jpeg"}, {".png", "image/png"}};
    // Which extension a copy has depends on the original's alpha channel, unknown before the
    // original is read, so both are tried.
    for (const auto& k : kKinds) {
        std::error_code ec;
        const fs::path p = dir / (name + k.ext);
        if (!fs::is_regular_file(p, ec)) continue;
        auto bytes = vyre::platform::read_file(p, Thumbnails::kMaxFileBytes);
        // An empty file counts as a miss, and the copy is made again.
        if (bytes && !bytes->empty()) return Picture{std::move(*bytes), k.type};
    }
    return std::nullopt;
}

} // namespace

int thumbnail_width(int width) {
    if (width <= 0) return 0;
    // Returning the first fit needs the list in ascending order. 0 means no listed width is large
    // enough, and the original is served.
    for (int w : kThumbnailWidths)
        if (w >= width) return w;
    return 0;
}

int width_from_query(std::string_view query) {
    if (!query.empty() && query.front() == '?') query.remove_prefix(1);
    while (!query.empty()) {
        const size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        // The first width parameter decides, even a bad one: "?path=a&width=600" gives 600, and
        // "width=60x" gives 0 because the number must fill the whole value.
        if (!pair.starts_with("width=")) continue;
        pair.remove_prefix(6);
        int w = 0;
        auto [end, ec] = std::from_chars(pair.data(), pair.data() + pair.size(), w);
        return ec == std::errc{} && end == pair.data() + pair.size() && w > 0 ? w : 0;
    }
    return 0;
}

// The counter starts at the sweep threshold, so the first stored copy triggers a sweep that also
// counts files from earlier runs.
Thumbnails::Thumbnails(fs::path cache_dir, std::uintmax_t max_bytes)
    : dir_(std::move(cache_dir)), max_bytes_(max_bytes), written_since_sweep_(max_bytes / 8) {
    // An empty folder path turns the cache off, since names cannot be hashed without sodium. The
    // call returns 1 when it was already set up, so just negative values are failures.
    if (sodium_init() < 0) dir_.clear();
}

void Thumbnails::keep_under_limit(std::uintmax_t written) {
    std::unique_lock lock(sweep_mutex_, std::try_to_lock);
    if (!lock) return; // another request is sweeping right now
    written_since_sweep_ += written;
    // Listing the folder for every copy would be costly, so an eighth of the limit must be written
    // first: with a limit of 800, a sweep comes after 100 and deletes down to 600.
    if (written_since_sweep_ < max_bytes_ / 8) return;
    written_since_sweep_ = 0;
    struct Entry { fs::file_time_type time; std::uintmax_t size; fs::path path; };
    std::vector<Entry> entries;
    std::uintmax_t total = 0;
    std::error_code ec;
    for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code e1, e2;
        if (!it->is_regular_file(e1)) continue;
        const auto size = it->file_size(e1);
        const auto time = it->last_write_time(e2);
        if (e1 || e2) continue;
        total += size;
        entries.push_back({time, size, it->path()});
    }
    if (total <= max_bytes_) return;
    // Oldest written first. Reading a copy does not renew its time, so this is age, not last use.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.time < b.time; });
    for (const auto& e : entries) {
        if (total <= max_bytes_ / 4 * 3) break;
        // A file being read elsewhere may refuse to go (Windows): it stays counted.
        if (std::error_code rm; fs::remove(e.path, rm) && !rm) total -= e.size;
    }
}

std::expected<Picture, std::string> Thumbnails::picture(const AssetFile& original, int width) {
    const int target = thumbnail_width(width);
    const bool kind = original.content_type == "image/jpeg" || original.content_type == "image/png";
    std::string name;
    if (target > 0 && kind && !dir_.empty()) {
        // Two error codes, because a success in the second call would clear a failure from the
        // first.
        std::error_code ec1, ec2;
        const auto size = fs::file_size(original.path, ec1);
        const auto mtime = fs::last_write_time(original.path, ec2);
        if (!ec1 && !ec2) {
            name = cache_name(original.path, size, static_cast<long long>(mtime.time_since_epoch().count()), target);
            if (auto hit = cached(dir_, name)) return std::move(*hit);
        }
    }

    auto bytes = vyre::platform::read_file(original.path);
    if (!bytes) return std::unexpected(bytes.error());
    Picture as_is{std::move(*bytes), original.content_type};
    // An empty name means no cache key could be made: the width, type, folder or file details
    // ruled it out.
    if (name.empty() || unwritable_.load() || as_is.bytes.size() > kMaxFileBytes) return as_is;

    const auto info = picture_info(as_is.bytes);
    // The product is taken in long long so that large sides cannot overflow an int before the
    // comparison.
    if (!info || info->width > kMaxSide || info->height > kMaxSide ||
        static_cast<long long>(info->width) * info->height > kMaxPixels || info->width <= target)
        return as_is; // not a picture stb reads, too large to decode, or no larger than asked
    if (original.content_type == "image/jpeg" && jpeg_orientation(as_is.bytes) != 1)
        return as_is; // turned by the browser as it shows it; a copy would lose that
    // 1920 x 1080 at 768 gives 1080 * 768 / 1920 = 432. A very flat picture would round to 0,
    // which scale_picture refuses, hence the minimum of 1.
    const int height = std::max(1, static_cast<int>(std::lround(static_cast<double>(info->height) * target / info->width)));

    const int channels = info->alpha ? 4 : 3;
    auto pixels = decode_picture(as_is.bytes, channels);
    if (!pixels) return as_is;
    auto scaled = scale_picture(*pixels, target, height);
    // Frees the full-size pixels before encoding; 1920 x 1080 in RGB is about 6 MB.
    pixels.reset();
    if (!scaled) return as_is;
    auto encoded = info->alpha ? encode_png(*scaled) : encode_jpeg(*scaled, kJpegQuality);
    if (!encoded) return as_is;
    made_.fetch_add(1);

    // Two requests for one picture may both get here: each writes a whole file of its own and
    // renames it into place, so the cache holds one whole picture either way.
    const fs::path file = dir_ / (name + (info->alpha ? ".png" : ".jpg"));
    if (!vyre::platform::write_file_atomic(file, *encoded)) {
        // After one failed write no more copies are made by this object, as the work would be
        // repeated for each request; copies already stored are still served.
        unwritable_.store(true);
        return as_is;
    }
    keep_under_limit(encoded->size());
    return Picture{std::move(*encoded), info->alpha ? "image/png" : "image/jpeg"};
}

Thumbnails& program_thumbnails() {
    static Thumbnails thumbnails([] {
        auto base = vyre::platform::local_app_data_dir();
        if (!base || base->empty()) return fs::path();
        return *base / std::string(kIdentifier) / "thumbnails";
    }());
    return thumbnails;
}

AssetResponse serve_asset(const AssetScope& scope, const fs::path& requested, int width, Thumbnails& thumbnails) {
    auto file = scope.check(requested);
    if (!file) return {403, "text/plain", file.error()};
    return answer_asset(*file, width, thumbnails);
}

// Does not check the scope itself: the caller must bring a file that AssetScope::check has passed,
// as serve_asset does.
AssetResponse answer_asset(const AssetFile& file, int width, Thumbnails& thumbnails) {
    auto picture = thumbnails.picture(file, width);
    if (!picture) return {404, "text/plain", picture.error()};
    return {200, std::move(picture->content_type), std::move(picture->bytes)};
}

} // namespace app::host
