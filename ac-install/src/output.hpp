#pragma once
// Writing extracted files: folders with their parents, files opened without following a link at
// the target, writes that finish in full.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include <archive.h>

namespace ac::install::detail {

// Creates a folder and its missing parents; the errno of the failure, or 0.
int make_dirs(const std::filesystem::path& dir);
// Opens (creating or truncating) a file for writing; never follows a link at `path`. A descriptor,
// or a negated errno.
int open_for_write(const std::filesystem::path& path);
// Writes all of `buf` at `offset`, retrying interrupted and partial writes; 0 or an errno.
int write_all_at(int fd, const void* buf, std::size_t n, std::uint64_t offset);

// Closes a descriptor when it goes out of scope.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();
    int close_now(); // 0 or errno
};

// libarchive's handle, freed when it goes out of scope.
struct ArchiveHandle {
    archive* a = nullptr;
    ArchiveHandle() : a(archive_read_new()) {}
    ArchiveHandle(const ArchiveHandle&) = delete;
    ArchiveHandle& operator=(const ArchiveHandle&) = delete;
    ~ArchiveHandle() {
        if (a) archive_read_free(a);
    }
    std::string error() const;
};

// Runs the current thread with a UTF-8 character type while it lives (libarchive turns entry
// names into the locale's multibyte form), whatever LC_ALL the process was started with.
class Utf8Locale {
public:
    Utf8Locale();
    ~Utf8Locale();
    Utf8Locale(const Utf8Locale&) = delete;
    Utf8Locale& operator=(const Utf8Locale&) = delete;

private:
    locale_t mine_ = nullptr;
    locale_t previous_ = nullptr;
};

} // namespace ac::install::detail
