#pragma once
// The links a server publishes for its content: share links of the file hosts turned into direct
// downloads, and the name a download is saved under.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ac::online {

inline constexpr std::string_view kDriveShareHost = "drive.google.com";
inline constexpr std::string_view kDriveDownloadHost = "drive.usercontent.google.com";
inline constexpr std::string_view kDropboxDomain = "dropbox.com";

// A Google Drive share link (…/d/ID/… or …id=ID…) becomes its direct download; a Dropbox link
// asks for the file itself (dl=1); any other link comes back unchanged. Expects a trimmed link.
std::string direct_download_url(std::string_view link);

// The longest name a download is saved under, in bytes: well within what every file system allows
// for one name, and short enough that the staging path stays within the old Windows path limit.
inline constexpr std::size_t kMaxDownloadNameBytes = 100;

// The file name for a download: the Content-Disposition's filename (taken literally), else the
// link's last path segment with "%20" as a blank; characters a file name cannot hold are dropped,
// and an empty, blank, "." or ".." name becomes "download.zip". A longer name than
// kMaxDownloadNameBytes loses the end of its stem and keeps its ending (".zip").
std::string download_file_name(const std::optional<std::string>& content_disposition, std::string_view link);

// ".zip", ".7z" or ".rar" when the first bytes of a file are that archive's signature; empty
// otherwise.
std::string_view archive_ending(std::string_view first_bytes);

// True when the name ends in .zip, .7z or .rar (any case).
bool has_archive_ending(std::string_view name);

} // namespace ac::online
