#pragma once
// Files as an installer handles them: what a path is (without following a link), a file opened for
// positioned reads and writes that never writes through a link, a file written beside its target
// and renamed over it in one step, and the questions an installer asks of the system's errors.
// Errors are the system's own codes (errno on Linux, GetLastError on Windows) in the system
// category; os_error_text (fs.hpp) gives their text.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

namespace vyre::platform {

enum class PathKind : unsigned char { missing, file, folder, link, other };

// A point in time as seconds (negative before 1970) and nanoseconds since 1970-01-01 UTC.
struct FileTime {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;

    bool operator==(const FileTime&) const = default;
};

struct PathInfo {
    PathKind kind = PathKind::missing;
    std::uint64_t size = 0;   // files only
    FileTime modified;        // the last write
    std::uint64_t device = 0; // the file system the entry lies on (a volume on Windows)
    std::uint64_t id = 0;     // the file itself on that file system: the same after a rename, new for a copy
};

// What is at `path`: the entry itself (`follow_links` false: a link is `link`, whatever it points
// to) or what it points to. A missing path (or one whose folder is a file) is `missing`; other
// failures give the system's error.
std::expected<PathInfo, std::error_code> path_info(const std::filesystem::path& path, bool follow_links);

// An open file. Reads and writes name their offset, so one File may be read from several threads.
class File {
public:
    File() noexcept = default;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    // A regular file (links followed) for reading. Anything else is refused at once, without
    // blocking: a folder with the system's "is a directory" error, a named pipe, device or socket
    // with "invalid argument".
    static std::expected<File, std::error_code> open_read(const std::filesystem::path& path);
    // Creates or empties `path` for writing. A link at `path` is never followed: it is refused
    // (the system's "too many levels of links" error; on Windows a reparse point is refused).
    static std::expected<File, std::error_code> create(const std::filesystem::path& path);
    // Creates `path` for writing; fails when anything is there already (a link included).
    static std::expected<File, std::error_code> create_new(const std::filesystem::path& path);

    bool is_open() const noexcept;
    std::expected<std::uint64_t, std::error_code> size() const;
    // Up to `n` bytes at `offset`: the count read, less than `n` only at the end of the file.
    std::expected<std::size_t, std::error_code> read_at(std::uint64_t offset, void* buf, std::size_t n) const;
    // All `n` bytes at `offset` (interrupted and partial writes are carried on).
    std::error_code write_at(std::uint64_t offset, const void* buf, std::size_t n);
    // Sets the times that are given; the creation time only where the system keeps one (Windows).
    std::error_code set_times(std::optional<FileTime> access, std::optional<FileTime> modified,
                              std::optional<FileTime> created = std::nullopt);
    // Closes the file; the error of a write the system reports only now.
    std::error_code close();

private:
#ifdef _WIN32
    explicit File(void* handle) noexcept : handle_(handle) {}
    void* handle_ = nullptr;
#else
    explicit File(int fd) noexcept : fd_(fd) {}
    int fd_ = -1;
#endif
};

// A new content for `target`, written to a temporary file in the target's folder and renamed over
// the target by commit(), so that the target is at every moment its old whole content or its new
// whole content. Not committed, the temporary file is removed when this goes out of scope.
class ReplacingFile {
public:
    ReplacingFile(ReplacingFile&& other) noexcept;
    ReplacingFile& operator=(ReplacingFile&&) = delete;
    ReplacingFile(const ReplacingFile&) = delete;
    ~ReplacingFile();

    static std::expected<ReplacingFile, std::error_code> begin(const std::filesystem::path& target);

    File& file() { return file_; }
    const std::filesystem::path& temporary() const { return temp_; }
    // Closes the temporary file and renames it over the target (a read-only target is replaced
    // too). On failure the temporary file is removed and the target is as it was.
    std::error_code commit();

private:
    ReplacingFile(std::filesystem::path target, std::filesystem::path temp, File file);
    std::filesystem::path target_, temp_;
    File file_;
    bool done_ = false;
};

// The name ReplacingFile gives its temporary files in a folder: ".vyre-<...>.tmp".
bool is_replacing_temp_name(const std::filesystem::path& name);

// Renames `from` to `to` in one step, replacing a file at `to` (a read-only one too); a folder
// moves only to a name that is free. Both must lie on one file system (is_cross_device otherwise).
std::error_code rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);
// Deletes a file or a link (a read-only file too); a missing one is no error.
std::error_code remove_file(const std::filesystem::path& path);

// The bytes the current user may still write on the file system that holds `folder`.
std::expected<std::uint64_t, std::error_code> free_space(const std::filesystem::path& folder);

// Whether the system refuses a path this long, before anything is made. Linux: a name of more
// than 255 bytes or a path of 4,096 bytes or more. Windows: a name of more than 255 characters or
// a path of 260 or more (MAX_PATH: paths are never given in the \\?\ form, which few programs,
// the game among them, can open); File::create refuses such a path as Windows itself does.
bool path_too_long(const std::filesystem::path& path);

// The errors an installer tells apart.
bool is_disk_full(const std::error_code& ec);     // no space left (or the user's quota is used up)
bool is_name_too_long(const std::error_code& ec); // a name or a path longer than the system takes
bool is_cross_device(const std::error_code& ec);  // a rename between two file systems
bool is_not_found(const std::error_code& ec);

// The system's error code for a full disk (ENOSPC, ERROR_DISK_FULL).
std::error_code disk_full_error();

namespace testing {
// Makes File writes fail as on a full disk once `bytes` more bytes have been written in this
// process (none restores normal behaviour): a full disk where a test cannot mount a small one.
void fill_disk_after(std::optional<std::uint64_t> bytes);
} // namespace testing

} // namespace vyre::platform
