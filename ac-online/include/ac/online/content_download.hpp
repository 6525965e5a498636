#pragma once
// One server content link fetched into a folder: the body streamed to a file, with progress,
// a cancel flag and a deadline for the body.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace ac::online {

struct ContentDownloadError {
    enum class Kind { WebPage, Failed, Cancelled, NotSaved };
    Kind kind = Kind::Failed;
    std::string text; // WebPage: the link requested; Failed, NotSaved: the error's text
};

// The result message of a failed download.
std::string content_download_message(const ContentDownloadError& e);

// The largest download a server's link may give: far beyond any car or track, and a bound on
// what one link can put into the staging folder.
inline constexpr std::uint64_t kMaxContentDownloadBytes = 4ull << 30;

struct ContentDownloadOptions {
    std::chrono::milliseconds connect_timeout{20'000};
    // Counted from the arrival of the response head: the whole body must arrive within it.
    std::chrono::milliseconds body_timeout{120'000};
    // A larger body (announced or streamed) fails the download and leaves no file behind.
    std::uint64_t max_bytes = kMaxContentDownloadBytes;
};

// "the file is larger than 4 GiB, the most a server's download may be" for the limit given.
std::string download_too_large_text(std::uint64_t max_bytes);

// The announced size: an unsigned decimal number with an optional leading "+"; 0 when absent, not
// a number, or too large.
std::uint64_t parse_content_length(std::string_view value);

// GETs `url` into `folder` (created with its parents once the answer turns out to be a file) under
// the name download_file_name chooses; a name without an archive ending gets the one the file's
// first bytes show. `on_block(done, total)` runs after every block written. `cancel` is tested
// before every block and while the transfer waits; a cancelled or oversized download's file is
// deleted.
std::expected<std::filesystem::path, ContentDownloadError>
download_content(const std::string& url, const std::filesystem::path& folder, const std::atomic<bool>& cancel,
                 const std::function<void(std::uint64_t done, std::uint64_t total)>& on_block,
                 const ContentDownloadOptions& options = {});

} // namespace ac::online
