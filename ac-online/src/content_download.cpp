/*
 * Streams one URL into a file inside a given folder and returns either the file's path or a typed
 * error. The head handler vets status, type and announced size and then opens the file; the data
 * handler checks cancel, deadline and size before it writes each block. The handlers share locals
 * of download_content, and the first failure recorded there outranks what the transfer returns.
 * Afterwards the file is flushed and closed, then removed after a cancel or an oversized body, or
 * given an archive ending if its name has none.
 */
#include "ac/online/content_download.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "ac/online/content_links.hpp"
#include "vyre/platform/fs.hpp"
#include "vyre/platform/http.hpp"

namespace ac::online {
namespace fs = std::filesystem;
namespace http = vyre::platform::http;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kBufferSize = 256 * 1024;
constexpr const char* kUserAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) VyreRidiradAduvode";

// Drops the result of fclose, so a writer that must know whether its last bytes reached the disk
// has to release the handle and close it by hand.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Folds only `s`, so `prefix` must already be lower case: "Text/HTML; charset=utf-8" matches
// "text/html".
bool starts_with_ascii_ci(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != prefix[i]) return false;
    }
    return true;
}

ContentDownloadError error(ContentDownloadError::Kind kind, std::string text = {}) { return {kind, std::move(text)}; }

} // namespace

std::string content_download_message(const ContentDownloadError& e) {
    switch (e.kind) {
    case ContentDownloadError::Kind::WebPage:
        return "This link opens a web page (" + e.text +
               "). Download it in your browser, then drop the file on the Mods page.";
    case ContentDownloadError::Kind::Failed: return "Download failed: " + e.text;
    case ContentDownloadError::Kind::Cancelled: return "Download cancelled.";
    case ContentDownloadError::Kind::NotSaved: return "Could not save the download: " + e.text;
    }
    return {};
}

// Uses a unit only when it divides the limit exactly, so the text never rounds: 2147483648 gives
// "2 GiB", while 1572864 (one and a half MiB) is told in bytes.
std::string download_too_large_text(std::uint64_t max_bytes) {
    std::string size;
    if (max_bytes >= (1ull << 30) && max_bytes % (1ull << 30) == 0) size = std::to_string(max_bytes >> 30) + " GiB";
    else if (max_bytes >= (1ull << 20) && max_bytes % (1ull << 20) == 0) size = std::to_string(max_bytes >> 20) + " MiB";
    else size = std::to_string(max_bytes) + " bytes";
    return "the file is larger than " + size + ", the most a server's download may be";
}

// Gives 0 for empty text, for a non-digit and for overflow, so the caller cannot tell those from a
// real length of 0 and treats 0 as unknown.
std::uint64_t parse_content_length(std::string_view v) {
    if (v.starts_with('+')) v.remove_prefix(1);
    if (v.empty()) return 0;
    std::uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return 0;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, because the product itself could wrap. With n =
        // 1844674407370955161 a next digit 5 still fits, and 6 is refused.
        if (n > (UINT64_MAX - d) / 10) return 0;
        n = n * 10 + d;
    }
    return n;
}

// `cancel` is polled while the transfer runs, and `on_block` may be empty. The handlers capture
// locals by reference, so they must not outlive this call.
std::expected<fs::path, ContentDownloadError>
download_content(const std::string& url, const fs::path& folder, const std::atomic<bool>& cancel,
                 const std::function<void(std::uint64_t, std::uint64_t)>& on_block,
                 const ContentDownloadOptions& options) {
    http::Request req;
    req.url = url;
    req.user_agent = kUserAgent;
    req.connect_timeout = options.connect_timeout;
    req.timeout = std::chrono::milliseconds{0};
    // Only the body deadline below limits the wait; a stalled transfer still sees the cancel flag.
    req.stall_timeout = std::chrono::milliseconds{0};
    // Content-Length counts the bytes as sent, so without compression `total`, `done` and the file
    // size all measure the same thing.
    req.accept_compressed = false;
    req.follow_redirects = true;

    std::optional<ContentDownloadError> failure;
    // The buffer outlives the stream that writes through it.
    std::vector<char> buffer;
    std::unique_ptr<std::FILE, FileCloser> file;
    fs::path path;
    // Stays unset until a head is accepted, so connecting and redirects do not use up the body's
    // time.
    std::optional<Clock::time_point> deadline;
    std::uint64_t done = 0, total = 0;
    bool too_large = false;

    // Keeps the first reason only and returns false, so a handler can record a failure and stop
    // the transfer in one statement.
    auto stop_for = [&](ContentDownloadError e) {
        if (!failure) failure = std::move(e);
        return false;
    };
    // Tested before every block and while the transfer waits.
    auto may_go_on = [&]() {
        if (cancel.load()) return stop_for(error(ContentDownloadError::Kind::Cancelled));
        if (deadline && Clock::now() > *deadline) {
            const auto secs = std::chrono::duration_cast<std::chrono::seconds>(options.body_timeout).count();
            return stop_for(error(ContentDownloadError::Kind::Failed,
                                  "the body did not arrive within " + std::to_string(secs) + " s"));
        }
        return true;
    };

    http::StreamHandlers h;
    // The refusals by status, type and announced size come before the file is opened, so they
    // leave nothing on disk.
    h.on_head = [&](const http::ResponseHead& head) {
        if (!head.ok()) return stop_for(error(ContentDownloadError::Kind::Failed, "HTTP " + std::to_string(head.status)));
        if (auto type = head.header("Content-Type"); type && starts_with_ascii_ci(*type, "text/html"))
            return stop_for(error(ContentDownloadError::Kind::WebPage, url));
        deadline = Clock::now() + options.body_timeout;
        // A missing or unreadable length leaves `total` at 0, which passes the test below; then
        // only the count in on_data enforces the limit.
        if (auto len = head.header("Content-Length")) total = parse_content_length(*len);
        if (total > options.max_bytes)
            return stop_for(error(ContentDownloadError::Kind::Failed, download_too_large_text(options.max_bytes)));
        const std::string name = download_file_name(head.header("Content-Disposition"), url);
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return stop_for(error(ContentDownloadError::Kind::NotSaved, vyre::platform::os_error_text(ec)));
        path = folder / fs::path(name);
        // Mode "wb" empties a file of the same name that is already in the folder.
        file.reset(std::fopen(path.c_str(), "wb"));
        if (!file) return stop_for(error(ContentDownloadError::Kind::NotSaved, vyre::platform::os_error_text(errno)));
        buffer.assign(kBufferSize, '\0');
        // setvbuf has to come before any other operation on the stream, and the vector must not be
        // resized while the stream is open.
        std::setvbuf(file.get(), buffer.data(), _IOFBF, buffer.size());
        return may_go_on();
    };
    h.on_data = [&](std::string_view block) {
        if (!may_go_on()) return false;
        // `done` never exceeds max_bytes, so the subtraction cannot wrap. With a limit of 100 and
        // 90 written, a block of 10 passes and one of 11 is refused whole.
        if (block.size() > options.max_bytes - done) {
            too_large = true;
            return stop_for(error(ContentDownloadError::Kind::Failed, download_too_large_text(options.max_bytes)));
        }
        if (!block.empty()) {
            // Cleared so that a stale code is not reported; if the failed write sets none, EIO
            // stands in.
            errno = 0;
            if (std::fwrite(block.data(), 1, block.size(), file.get()) != block.size())
                return stop_for(error(ContentDownloadError::Kind::NotSaved,
                                      vyre::platform::os_error_text(errno ? errno : EIO)));
        }
        done += block.size();
        if (on_block) on_block(done, total);
        return true;
    };
    h.on_progress = [&](std::uint64_t, std::optional<std::uint64_t>) { return may_go_on(); };

    auto head = http::get_stream(req, h);
    if (head && !failure) may_go_on(); // the test before the read that finds the end
    if (!failure && !head) failure = error(ContentDownloadError::Kind::Failed, head.error().message);
    // Up to a full buffer may still be in memory, so a full disk may show up only at this flush or
    // at the close.
    if (!failure && file) {
        errno = 0;
        if (std::fflush(file.get()) != 0)
            failure = error(ContentDownloadError::Kind::NotSaved, vyre::platform::os_error_text(errno ? errno : EIO));
    }
    if (file) {
        // Released so that the result of fclose can be checked, and closed before the removal or
        // rename below.
        std::FILE* f = file.release();
        if (std::fclose(f) != 0 && !failure)
            failure = error(ContentDownloadError::Kind::NotSaved, vyre::platform::os_error_text(errno ? errno : EIO));
    }
    if (failure) {
        // `path` is still empty when the stop came before a name was chosen. `too_large` is set
        // only for a body that outgrew the limit, as a head refused for size opened no file.
        if ((failure->kind == ContentDownloadError::Kind::Cancelled || too_large) && !path.empty()) {
            std::error_code ec;
            fs::remove(path, ec);
        }
        return std::unexpected(std::move(*failure));
    }
    // A link that names no archive (a direct link without Content-Disposition): the file's own
    // signature gives the ending the scan goes by.
    if (!has_archive_ending(path.filename().string())) {
        char first[8] = {};
        std::size_t got = 0;
        if (std::unique_ptr<std::FILE, FileCloser> in{std::fopen(path.c_str(), "rb")})
            got = std::fread(first, 1, sizeof first, in.get());
        const std::string_view ending = archive_ending(std::string_view(first, got));
        if (!ending.empty()) {
            // Appends without a separator, so "mod.v2" becomes "mod.v2.zip". If the rename fails,
            // the download still succeeds under its first name.
            fs::path renamed = path;
            renamed += std::string(ending);
            std::error_code ec;
            fs::rename(path, renamed, ec);
            if (!ec) path = std::move(renamed);
        }
    }
    return path;
}

} // namespace ac::online
