#pragma once
// The server content download: a server's links fetched one after the other into a run folder of
// the staging folder, scanned, and the cars, tracks and skins found installed.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <ac/online/content_download.hpp>
#include <nlohmann/json.hpp>

namespace app::online {

struct ContentRequest {
    std::string url;
    std::string label;
};

struct ContentInstallResult {
    std::string label;
    bool ok = false;
    std::optional<std::string> message;
    std::optional<std::string> open_url;
};

struct OnlineInstallProgress {
    std::string stage; // "download", "extract", "install", "done"
    std::string label;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::uint64_t index = 0;
    std::uint64_t count = 0;
};

nlohmann::ordered_json online_install_progress_json(const OnlineInstallProgress& p);
nlohmann::ordered_json content_install_result_json(const ContentInstallResult& r);

// The `items` argument: each an object {url, label} or an array of the two texts.
std::expected<std::vector<ContentRequest>, std::string> decode_content_requests(const nlohmann::ordered_json& v);

// The name shared by the run folder ("online-" + it) and the scan jobs of the run
// ("online-" + it + "-" + position): the start time in seconds, with a per-process suffix for
// every run after the first, so runs started in the same second stay apart.
std::string online_run_token(std::uint64_t unix_secs);

// "download" events go out at most this often per link (besides the first bytes and the final
// count), not once per block.
inline constexpr std::chrono::milliseconds kDownloadProgressEvery{250};

struct ServerContentOptions {
    ac::online::ContentDownloadOptions download{};
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

// Every request in order; stops after a failed request when `cancel` is set. Removes the run folder
// and sends the final "done" progress before it returns. Messages name a download by its file name,
// never by its place in the staging folder.
std::vector<ContentInstallResult> download_server_content(const std::filesystem::path& game,
                                                          const std::vector<ContentRequest>& requests,
                                                          const std::atomic<bool>& cancel,
                                                          const std::function<void(const OnlineInstallProgress&)>& emit,
                                                          const ServerContentOptions& options = {});

} // namespace app::online
