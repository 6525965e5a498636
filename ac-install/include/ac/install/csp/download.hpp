#pragma once
// The download of one Custom Shaders Patch archive from the release service, with progress and
// cancel, and the opening of a downloaded archive.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ac/install/csp/service.hpp"
#include "ac/install/zip_directory.hpp"
#include "vyre/platform/file.hpp"

namespace ac::install::csp {

// The payload of "csp-progress": stage "download" (bytes over all archives of the install),
// "install" (entries) or "done".
struct CspProgress {
    std::string stage;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    // "done": changed files kept as the player had them because the Trash could not take them.
    std::vector<std::string> kept;

    bool operator==(const CspProgress&) const = default;
};

using CspProgressFn = std::function<void(const CspProgress&)>;

// The body is handed on in pieces of this size: one progress report per piece.
inline constexpr std::size_t kDownloadPiece = 256 * 1024;

// Downloads `url` into `destination` through "<stem>.part", renamed at the end. `expected_size`
// 0 takes a body of any length; otherwise a body that passes it is stopped at once, and one that
// ends short of it, is Damaged (the partial file deleted). `already` and `total` place this
// archive's bytes within the whole install. A set `cancel` stops it with Cancelled (the partial
// file deleted). A failed read or write leaves the partial file.
std::expected<void, CspError> download_with_progress(const std::string& url, const std::filesystem::path& destination,
                                                     std::uint64_t expected_size, std::uint64_t already, std::uint64_t total,
                                                     const CspProgressFn& progress, const std::atomic<bool>& cancel);

// "<destination without its extension>.part"
std::filesystem::path partial_download_path(const std::filesystem::path& destination);

// A downloaded archive, open, with its central directory read.
class CspZip {
public:
    CspZip(std::filesystem::path path, vyre::platform::File file, std::uint64_t size, ZipDirectory directory);
    CspZip(CspZip&& other) noexcept = default;
    CspZip& operator=(CspZip&&) = delete;
    CspZip(const CspZip&) = delete;

    const std::filesystem::path& path() const { return path_; }
    const ZipDirectory& directory() const { return directory_; }
    // Hands the content of entry `index` to `sink` in bounded pieces, checking its size as it goes
    // and its CRC-32 at the end: Damaged when it cannot be read (an unsupported method, bad data,
    // more or fewer bytes than declared, a wrong checksum).
    std::expected<void, CspError> read_entry(std::size_t index, const std::function<bool(std::string_view)>& sink) const;

private:
    std::filesystem::path path_;
    vyre::platform::File file_;
    std::uint64_t size_ = 0;
    ZipDirectory directory_;
};
// Io when the file cannot be opened, Damaged when it is not a readable zip archive.
std::expected<CspZip, CspError> open_csp_zip(const std::filesystem::path& path);

} // namespace ac::install::csp
