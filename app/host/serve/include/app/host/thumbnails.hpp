#pragma once
// Card-size pictures: a car's preview (often 1920x1080 or larger, 1-3 MB) shrunk to the width the
// grid shows it at, made once into the program's cache folder and answered from there afterwards.
// The original file is only ever read.
//
// A picture is made at one of a few fixed widths (a request is rounded up to the next), so each
// original is made once per width however the window is sized. A cached picture is found by a hash
// of the original's absolute path, size and modification time and the width: a changed original
// gets a new one. Only JPEG and PNG originals wider than the width are made smaller; everything
// else (a picture that is already small, another format, a damaged or oversized file, a JPEG that
// its Exif data turns, a cache folder that cannot be written) is answered with the original's
// bytes, as without this cache.
//
// The folder is kept under a size: once pictures made in this run add up to an eighth of it (and at
// the first one), the oldest files go until the folder holds three quarters of it. A picture that
// went is made again when next asked for.
#include <atomic>
#include <cstddef>
#include <expected>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

#include "app/host/asset_scope.hpp"

namespace app::host {

// The widths pictures are made at, in pixels.
inline constexpr int kThumbnailWidths[] = {128, 256, 384, 512, 768, 1024, 1280, 1536};

// The width a request for `width` pixels is made at: the smallest fixed width not below it, or 0
// (the original) when it is 0 or larger than every fixed width.
int thumbnail_width(int width);

// The width parameter of an asset request's query ("width=512" among others, percent-encoded or
// not), or 0 when it has none or it is no plain number.
int width_from_query(std::string_view query);

struct Picture {
    std::string bytes;
    std::string content_type;
};

class Thumbnails {
public:
    // Limits on what is decoded: larger originals are answered as they are.
    static constexpr std::size_t kMaxFileBytes = 64u << 20;
    static constexpr int kMaxSide = 16384;
    static constexpr long long kMaxPixels = 64LL << 20;
    // JPEG quality of made pictures (those without transparency; the others are PNG).
    static constexpr int kJpegQuality = 85;

    // What the cache folder may hold (about 5,000 card-size previews).
    static constexpr std::uintmax_t kMaxCacheBytes = 512u << 20;

    // Pictures go to `cache_dir` (made when missing), which holds at most `max_bytes`; an empty
    // path makes none.
    explicit Thumbnails(std::filesystem::path cache_dir, std::uintmax_t max_bytes = kMaxCacheBytes);

    // The picture `original` (a file the asset scope allowed) at the fixed width for `width`: the
    // cached one when there is one for this same original, else made now and kept; the original's
    // own bytes when no smaller one can or need be made. The error is the original's read error.
    std::expected<Picture, std::string> picture(const AssetFile& original, int width);

    // How many pictures this cache has encoded (made anew, not found).
    std::size_t made() const { return made_.load(); }
    const std::filesystem::path& dir() const { return dir_; }

private:
    // Counts a written picture; past the threshold, removes the oldest files over the limit.
    void keep_under_limit(std::uintmax_t written);

    std::filesystem::path dir_;
    std::uintmax_t max_bytes_;
    std::mutex sweep_mutex_;
    std::uintmax_t written_since_sweep_; // guarded by sweep_mutex_
    std::atomic<std::size_t> made_{0};
    // Set once the cache folder refused a write: nothing more is made in this run, since each
    // picture would be decoded again at every request.
    std::atomic<bool> unwritable_{false};
};

// The program's own cache: "thumbnails" in its folder of the local application data, made on first
// use (none when that folder is unknown).
Thumbnails& program_thumbnails();

// An asset request: the percent-decoded absolute path and the requested width (0: the original).
struct AssetResponse {
    int status = 200;
    std::string content_type;
    std::string body;
};

// What every host answers an asset request with: 403 with the reason for a path outside the scope,
// 404 with the error for a file that cannot be read, else the picture (card size when a width is
// asked for).
AssetResponse serve_asset(const AssetScope& scope, const std::filesystem::path& requested, int width,
                          Thumbnails& thumbnails = program_thumbnails());
// The answer for a file the scope allowed: serve_asset after its check.
AssetResponse answer_asset(const AssetFile& file, int width, Thumbnails& thumbnails = program_thumbnails());

} // namespace app::host
