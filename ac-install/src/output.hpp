#pragma once
// Writing extracted files and reading archives through libarchive: folders with their parents,
// libarchive's handle, and libarchive fed from files opened by the platform layer (one or several
// volumes), so that names and errors are the system's own on every system.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <archive.h>
#include <archive_entry.h>

#include "vyre/platform/file.hpp"

namespace ac::install::detail {

// An entry's name and a link entry's target as UTF-8 text ("" when it has none). Windows'
// libarchive keeps names wide, so there they are taken wide and never pass through a code page;
// elsewhere libarchive's UTF-8 form (converted through the thread's UTF-8 locale), else its bytes
// with what is not UTF-8 replaced.
std::string entry_pathname(archive_entry* entry);
std::string entry_symlink(archive_entry* entry);

// Creates a folder and its missing parents; the system's error, or none.
std::error_code make_dirs(const std::filesystem::path& dir);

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

// The volumes of one archive as libarchive reads them: opened when libarchive reaches them, read
// in pieces of 128 KiB, seekable. Must outlive the reading.
class ArchiveVolumes {
public:
    // `first`, when given, is the first volume already open.
    explicit ArchiveVolumes(std::vector<std::filesystem::path> paths, vyre::platform::File first = {});
    ArchiveVolumes(const ArchiveVolumes&) = delete;
    ArchiveVolumes& operator=(const ArchiveVolumes&) = delete;
    // Hands the volumes to `a` and opens it (after its formats were chosen): ARCHIVE_OK or a failure
    // with libarchive's error set.
    int open(archive* a);

    struct Volume {
        std::filesystem::path path;
        vyre::platform::File file;
        std::uint64_t size = 0;
        std::uint64_t pos = 0;
        std::vector<char> buffer;
    };

private:
    std::vector<Volume> volumes_;
};

// True when a cancel was asked for.
inline bool cancelled(const std::atomic<bool>* flag) { return flag && flag->load(std::memory_order_relaxed); }

} // namespace ac::install::detail
