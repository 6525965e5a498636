#pragma once
// The per-format halves of extract_archive.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "ac/install/error.hpp"
#include "ac/install/extract.hpp"
#include "vyre/platform/file.hpp"

namespace ac::install::detail {

// What every format's half receives: the source's text (the name of every error about the
// source), the source opened for reading, the destination, progress and cancel.
struct ExtractJob {
    std::filesystem::path source;
    std::string name;
    vyre::platform::File file;
    std::filesystem::path destination;
    ProgressFn progress;
    const std::atomic<bool>* cancel = nullptr;
    ExtractReport report;
};

std::expected<void, InstallError> extract_zip(ExtractJob& job);
std::expected<void, InstallError> extract_7z(ExtractJob& job);
std::expected<void, InstallError> extract_rar(ExtractJob& job);

// The password rule: a reader's failure text that mentions a password (in any case) refuses the
// source as password-protected; any other becomes a message.
InstallError password_rule(const std::string& name, const std::string& text);

// Refuses an archive whose declared sizes (`needed` bytes) do not fit into the free space of the
// destination's file system; none when they fit or the free space cannot be read.
std::optional<InstallError> check_room(const ExtractJob& job, std::uint64_t needed);

// The text of an entry that wrote more than its declared size.
inline constexpr const char* kLargerThanDeclared = "File is larger than its declared uncompressed size";

// Adds without passing the largest value.
inline std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
    return a + b < a ? UINT64_MAX : a + b;
}

} // namespace ac::install::detail
