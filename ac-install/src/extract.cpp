/*
 * Unpacks one archive into a folder with the zip, 7z or RAR reader, chosen by the source's
 * extension. extract_archive makes the destination, opens the source and puts what a reader needs
 * into an ExtractJob; the report in that job becomes the result. password_rule and check_room give
 * the readers common wording for password and disk space errors.
 */
#include "ac/install/extract.hpp"
#include "fs_helpers.hpp"

#include <cstdio>

#include "extract_internal.hpp"
#include "output.hpp"

namespace platform = vyre::platform;

namespace ac::install {

namespace detail {
// Only a copy is lowered for the search; the message keeps the spelling of the text it was given.
InstallError password_rule(const std::string& name, const std::string& text) {
    std::string lower = text;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (mentions_password(lower)) return InstallError::password(name);
    return InstallError::message(name, text);
}

// Measures the free space anew on each call. A need equal to the free space passes, and so does a
// disk whose free space cannot be read.
std::optional<InstallError> check_room(const ExtractJob& job, std::uint64_t needed) {
    auto free = platform::free_space(job.destination);
    if (!free || needed <= *free) return std::nullopt;
    return InstallError::message(job.name, "needs " + size_text(needed) +
                                               " of free space to unpack, but only " + size_text(*free) +
                                               " is free on the game's disk");
}
} // namespace detail

// KB are rounded to the nearest and never shown as 0: anything below 1536 bytes is "1 KB", and
// 1536 gives (1536 + 512) / 1024 = 2.
std::string size_text(std::uint64_t bytes) {
    char buf[32];
    if (bytes >= (1ull << 30))
        std::snprintf(buf, sizeof buf, "%.1f GB", double(bytes) / double(1ull << 30));
    else if (bytes >= (1ull << 20))
        std::snprintf(buf, sizeof buf, "%.0f MB", double(bytes) / double(1ull << 20));
    else
        std::snprintf(buf, sizeof buf, "%llu KB",
                      static_cast<unsigned long long>(bytes < 1536 ? 1 : (bytes + 512) / 1024));
    return buf;
}

std::expected<ExtractReport, InstallError> extract_archive(const std::filesystem::path& source,
                                                           const std::filesystem::path& destination,
                                                           const ProgressFn& progress,
                                                           const std::atomic<bool>* cancel) {
    const std::string name = text_of(source);
    const std::string ext = source_extension(source);
    // The destination exists before the type is looked at, so even a refused source leaves it.
    if (auto ec = detail::make_dirs(destination))
        return std::unexpected(InstallError::io_error(text_of(destination), ec));
    if (ext != "zip" && ext != "7z" && ext != "rar") return std::unexpected(InstallError::unsupported(name));
    // Only a regular file is read: a named pipe would keep the reader waiting for ever.
    auto info = platform::path_info(source, true);
    if (info && info->kind == platform::PathKind::other)
        return std::unexpected(InstallError::message(name, "not a file or a folder"));
    auto file = platform::File::open_read(source);
    // The 7z and RAR readers name a source they cannot open in their own ways.
    if (!file && ext == "zip") return std::unexpected(InstallError::io_error(name, file.error()));
    // For 7z and RAR the file may be unopened here; extract_7z then tries again and reports the
    // failure itself. An empty progress is replaced by a function that does nothing, so readers
    // can call it unchecked.
    detail::ExtractJob job{source,
                           name,
                           file ? std::move(*file) : platform::File{},
                           destination,
                           progress ? progress : ProgressFn([](const ModProgress&) {}),
                           cancel,
                           {}};
    std::expected<void, InstallError> done = ext == "zip"  ? detail::extract_zip(job)
                                             : ext == "7z" ? detail::extract_7z(job)
                                                           : detail::extract_rar(job);
    if (!done) return std::unexpected(done.error());
    // The report is a member of job, which a plain return would copy rather than move.
    return std::move(job.report);
}

} // namespace ac::install
