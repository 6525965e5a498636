#pragma once
// Unpacking one archive (zip, 7z or RAR, chosen by the file extension) into a staging folder.
// Nothing is ever written outside the destination, and no link, device or FIFO is ever created: a
// link entry becomes a regular file holding its target's text.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ac/install/error.hpp"

namespace ac::install {

// What an extraction left out without failing: entries whose names (or whole paths) are longer
// than this system takes. Each is named as the archive names it; the others are all written.
struct ExtractReport {
    std::vector<std::string> skipped;
};

// Creates `destination` (with its parents) and fills it from the archive at `source`. Progress
// goes to `progress` with stage "extract": at most once per 16 entries and once at the end of a
// successful run. Runs on the caller's thread; a set `cancel` stops it between two pieces of data
// (InstallErrorKind::Cancelled).
//
// Refused before anything is written: a source that is neither a regular file nor missing (a
// named pipe, a device: "not a file or a folder"), a zip archive whose entries overlap (the mark
// of a disk-filling archive), and an archive whose declared sizes add up to more than the free
// space where it is unpacked. An entry that turns out larger than it declared fails at once.
std::expected<ExtractReport, InstallError> extract_archive(const std::filesystem::path& source,
                                                           const std::filesystem::path& destination,
                                                           const ProgressFn& progress,
                                                           const std::atomic<bool>* cancel = nullptr);

// "1.1 GB", "350 MB", "12 KB": a size as the player reads it.
std::string size_text(std::uint64_t bytes);

// The target of an entry named `name` below `destination`, or none when the name would leave it
// (a ".." part, a part with ':', a NUL, nothing left after dropping empty and "." parts, or a
// destination that itself holds "..").
std::optional<std::filesystem::path> entry_destination(const std::filesystem::path& destination,
                                                       std::string_view name);

// The relative name under which a zip entry may be written, or none: the name may not hold NUL,
// leave its root ("..", a leading separator, a drive or device prefix), or have a part that
// Windows refuses as a file name (reserved characters, control characters, a trailing dot or
// blank, 256 or more UTF-16 units, a device name such as CON, COM1 or CONIN$).
std::optional<std::string> zip_safe_name(std::string_view name);

// True when `text` holds the bytes "password" (callers lower-case first).
bool mentions_password(std::string_view text);

// The lower-cased ASCII extension of a source's file name ("" when it has none).
std::string source_extension(const std::filesystem::path& source);

} // namespace ac::install
