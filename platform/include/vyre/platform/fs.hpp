#pragma once
// File helpers shared by every writer of the application's and the game's files.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace vyre::platform {

// "<system message> (os error <n>)", the form every file error shown to the player takes.
std::string os_error_text(int err);
std::string os_error_text(const std::error_code& ec);

// Replaces `path` with `bytes` so that a crash never leaves a torn file: the bytes go to a
// temporary file in the same folder, which is flushed, synced and renamed over the target. The
// folder is created when missing. On failure the old file is left whole and the temporary file is
// removed; the error is os_error_text of the failing step. A target that is a symbolic link is
// written where the link points; the link stays. Temporary files of earlier writers that were
// killed mid-save (".vyre-*.tmp", untouched for over a minute) are removed from that folder. The
// new file keeps the mode of the one it replaces, or takes `mode` (permission bits, for files only
// their owner may read) when given; the bytes are never readable with a wider mode on the way.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                   std::optional<unsigned> mode = std::nullopt);

// True when `path` names a file (links followed) that is not to be written: it allows no writing at
// all (made read-only on purpose) or this user may not write it. A writer that replaces files
// through their folder would replace it anyway, so writers of other programs' files ask first.
bool is_read_only_file(const std::filesystem::path& path);

// Keeps a file that could not be read as what it should be: renames it to
// "<name>.damaged-<unix seconds>" beside itself (with "-2", "-3", ... when that name is taken), so
// that a writer of defaults never destroys it, nor an earlier damaged copy.
std::expected<void, std::string> set_aside_damaged(const std::filesystem::path& file);

// Reads a whole file as bytes. Anything but a regular file (a named pipe, a device) is refused
// without blocking, with "Invalid argument (os error 22)"; a folder gives the system's error.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);
// The same, refusing a file larger than `max_bytes` before reading it, with too_large_text.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes);
// "the file is larger than <n> MiB, more than a file of this kind ever holds"
std::string too_large_text(std::size_t max_bytes);

// Appends `line` and one line feed at the end of `path` with a single write, creating the file
// when missing. A file whose last byte is not a line feed (a torn earlier append) first gets one
// in the same write, so that the new line never joins a broken one. The error is os_error_text.
std::expected<void, std::string> append_line(const std::filesystem::path& path, std::string_view line);

// The folder's or file's canonical absolute path through the file system (links, "." and ".."
// resolved; on Windows also the letter case the file system keeps), or `path` unchanged when it
// cannot be resolved (missing, unreadable). Windows answers without the "\\?\" prefix of its
// final path names: "\\?\C:\Games" becomes "C:\Games", "\\?\UNC\server\share" becomes
// "\\server\share"; a name that is not valid UTF-16 gets U+FFFD in place of the odd units.
std::filesystem::path canonical_path(const std::filesystem::path& path);

namespace testing {
// Makes the rename step of write_file_atomic fail with this errno (0 restores normal behaviour).
void fail_atomic_rename_with(int err);
} // namespace testing

} // namespace vyre::platform
