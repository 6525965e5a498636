#pragma once
// Unpacking one archive (zip, 7z or RAR, chosen by the file extension) into a staging folder.
// Nothing is ever written outside the destination, and no link, device or FIFO is ever created: a
// link entry becomes a regular file holding its target's text.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ac/install/error.hpp"

namespace ac::install {

// Creates `destination` (with its parents) and fills it from the archive at `source`. Progress
// goes to `progress` with stage "extract": at most once per 16 entries and once at the end of a
// successful run. Runs on the caller's thread.
std::expected<void, InstallError> extract_archive(const std::filesystem::path& source,
                                                  const std::filesystem::path& destination,
                                                  const ProgressFn& progress);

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
