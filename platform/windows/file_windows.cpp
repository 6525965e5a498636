/*
 * Wraps Win32 file handles for positioned reads and writes, path queries, deletion and
 * atomic-style replacement, with failures returned as system-category error codes. To replace a
 * file, a temporary is created in the target's folder, written through File, then closed and
 * renamed over the target on commit; dropping the object before that deletes the temporary.
 * Renames and deletes share a helper that gets past a read-only attribute. A process-wide byte
 * budget lets tests imitate a full disk: writes draw on it and the free-space query is capped by
 * it.
 */
#include "vyre/platform/file.hpp"

#include "win_text.hpp"

#include <atomic>
#include <cerrno>
#include <random>
#include <string>
#include <utility>

namespace vyre::platform {
namespace fs = std::filesystem;

namespace {

// Codes that mingw-w64's headers do not name.
constexpr DWORD kStoppedOnSymlink = 681;   // ERROR_STOPPED_ON_SYMLINK
constexpr DWORD kDiskQuotaExceeded = 1295; // ERROR_DISK_QUOTA_EXCEEDED

std::error_code sys(DWORD err) { return {static_cast<int>(err), std::system_category()}; }
// Must be called straight after the failing call, since a later API call can overwrite the
// thread's last error.
std::error_code last() { return sys(::GetLastError()); }

// Bytes that may still be written under a simulated full disk; a negative value means there is no
// limit.
std::atomic<std::int64_t> g_disk_left{-1};

// Reserves `n` bytes as a whole or refuses without taking any. With 100 left, a write of 60 leaves
// 40, and a following write of 50 is refused with the 40 intact.
bool simulated_room_for(std::size_t n) {
    std::int64_t left = g_disk_left.load();
    while (left >= 0) {
        if (static_cast<std::uint64_t>(left) < n) return false;
        // When another thread changed the budget, the failed exchange reloads `left`, so the size
        // test is made again on the fresh value.
        if (g_disk_left.compare_exchange_weak(left, left - static_cast<std::int64_t>(n))) return true;
    }
    return true;
}

// 100-nanosecond ticks since 1601 <-> seconds and nanoseconds since 1970.
constexpr std::int64_t kTicksTo1970 = 116444736000000000LL;

FileTime from_filetime(const FILETIME& ft) {
    const std::int64_t ticks =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
    std::int64_t since = ticks - kTicksTo1970;
    std::int64_t secs = since / 10000000;
    std::int64_t rest = since % 10000000;
    // Division rounds toward zero, but the nanoseconds must not be negative, so one second is
    // borrowed. One tick before 1970 gives 0 and -1, which becomes -1 seconds and 999,999,900
    // nanoseconds.
    if (rest < 0) {
        rest += 10000000;
        --secs;
    }
    return {secs, static_cast<std::uint32_t>(rest * 100)};
}

FILETIME to_filetime(const FileTime& t) {
    // Anything finer than 100 ns is cut off. Times before 1601 have no FILETIME form and are
    // clamped to 0 below.
    const std::int64_t ticks = t.seconds * 10000000 + t.nanoseconds / 100 + kTicksTo1970;
    const std::uint64_t u = ticks < 0 ? 0 : static_cast<std::uint64_t>(ticks);
    return FILETIME{static_cast<DWORD>(u & 0xFFFFFFFF), static_cast<DWORD>(u >> 32)};
}

// Only symbolic links and mount points count as links; files with other reparse tags are treated
// as ordinary entries. A failed query also answers false.
bool is_link_tag(HANDLE h) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) return false;
    return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT);
}

// The process id separates processes, the counter separates calls within one, and the random part
// helps against leftovers of an earlier process with the same id. The prefix and suffix must stay
// in step with is_replacing_temp_name.
std::string temp_name() {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 rng{std::random_device{}()};
    return ".vyre-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(counter.fetch_add(1)) +
           "-" + std::to_string(rng() & 0xffffff) + ".tmp";
}

// Runs `op`; when it is refused because `target` is read-only, clears that and tries once more
// (restoring the attribute when the second try fails too).
template <class Op> std::error_code past_read_only(const fs::path& target, Op op) {
    if (op()) return {};
    // Saved before the attributes are queried, because that query can replace the last error. This
    // first error is also the one reported when the read-only attribute turns out not to be the
    // cause.
    const DWORD err = ::GetLastError();
    const DWORD attrs = ::GetFileAttributesW(target.c_str());
    if (err != ERROR_ACCESS_DENIED || attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_READONLY))
        return sys(err);
    if (!::SetFileAttributesW(target.c_str(), attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)))
        return sys(err);
    if (op()) return {};
    const DWORD again = ::GetLastError();
    ::SetFileAttributesW(target.c_str(), attrs);
    return sys(again);
}

} // namespace

// A path that does not exist is a success holding a default PathInfo; errors are kept for paths
// that could not be examined. When links are followed, one whose target is gone counts as not
// existing too.
std::expected<PathInfo, std::error_code> path_info(const fs::path& path, bool follow_links) {
    // Without this flag CreateFileW does not open folders.
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
    if (!follow_links) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    win::Handle h(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, flags, nullptr));
    if (!h.valid()) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_DIRECTORY)
            return PathInfo{};
        return std::unexpected(sys(err));
    }
    PathInfo info;
    // Pipes, consoles and devices stop here, since the file information read below is meant for
    // disk files.
    if (::GetFileType(h.get()) != FILE_TYPE_DISK) {
        info.kind = PathKind::other;
        return info;
    }
    BY_HANDLE_FILE_INFORMATION bh{};
    if (!::GetFileInformationByHandle(h.get(), &bh)) return std::unexpected(last());
    // The link test comes before the folder test because a link to a folder carries the directory
    // attribute as well.
    if (!follow_links && is_link_tag(h.get()))
        info.kind = PathKind::link;
    else if (bh.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        info.kind = PathKind::folder;
    else
        info.kind = PathKind::file;
    if (info.kind == PathKind::file)
        info.size = (static_cast<std::uint64_t>(bh.nFileSizeHigh) << 32) | bh.nFileSizeLow;
    info.modified = from_filetime(bh.ftLastWriteTime);
    info.device = bh.dwVolumeSerialNumber;
    // The volume serial number and this index together identify a file, so two paths to the same
    // file compare equal in both.
    info.id = (static_cast<std::uint64_t>(bh.nFileIndexHigh) << 32) | bh.nFileIndexLow;
    return info;
}

// A null handle is the empty state. The factories rule out INVALID_HANDLE_VALUE before they build
// a File, so the destructor need only test for null.
File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

File& File::operator=(File&& other) noexcept {
    // Without this test, self-assignment would close the handle and then keep using it.
    if (this != &other) {
        if (handle_) ::CloseHandle(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

File::~File() {
    if (handle_) ::CloseHandle(handle_);
}

std::expected<File, std::error_code> File::open_read(const fs::path& path) {
    const DWORD attrs = ::GetFileAttributesW(path.c_str());
    // A folder is refused up front with a fixed error code; a failed attribute query is passed
    // over so that the open reports the reason.
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY))
        return std::unexpected(sys(ERROR_ACCESS_DENIED));
    HANDLE h =
        ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(last());
    // Ownership is taken before the type check, so the early return closes the handle.
    File f(h);
    // A pipe, a console or a device is no file to read whole.
    if (::GetFileType(h) != FILE_TYPE_DISK) return std::unexpected(sys(ERROR_INVALID_PARAMETER));
    return f;
}

bool path_too_long(const fs::path& path) {
    std::error_code ec;
    const fs::path full = path.is_absolute() ? path : fs::absolute(path, ec);
    // MAX_PATH is 260 and includes the terminator, so 259 characters still pass. The limit applies
    // to the absolute form, which means a short relative name can fail in a deep folder.
    if (full.native().size() >= MAX_PATH) return true;
    for (const fs::path& part : full)
        if (part.native().size() > 255) return true;
    return false;
}

// Opens or creates the file for writing and leaves it empty, refusing to write through a link.
// Others may read it meanwhile but not open it for writing.
std::expected<File, std::error_code> File::create(const fs::path& path) {
    if (path_too_long(path)) return std::unexpected(sys(ERROR_FILENAME_EXCED_RANGE));
    const DWORD attrs = ::GetFileAttributesW(path.c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT))
        return std::unexpected(sys(kStoppedOnSymlink));
    // Opened whatever its attributes (CREATE_ALWAYS refuses a hidden file), then emptied.
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(last());
    File f(h);
    // Checked again on the open handle, because the entry may have changed since the query by
    // path. This has to come before the truncation.
    if (is_link_tag(h)) return std::unexpected(sys(kStoppedOnSymlink));
    if (!::SetEndOfFile(h)) return std::unexpected(last()); // the pointer is at 0 after the open
    return f;
}

// Fails when the name is already taken, which is what lets ReplacingFile::begin claim a temporary
// name without a race.
std::expected<File, std::error_code> File::create_new(const fs::path& path) {
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(last());
    return File(h);
}

bool File::is_open() const noexcept { return handle_ != nullptr; }

std::expected<std::uint64_t, std::error_code> File::size() const {
    LARGE_INTEGER s{};
    if (!::GetFileSizeEx(handle_, &s)) return std::unexpected(last());
    return static_cast<std::uint64_t>(s.QuadPart);
}

// Reads until `n` bytes are in or the file ends, so a result below `n` means end of file, not an
// error.
std::expected<std::size_t, std::error_code> File::read_at(std::uint64_t offset, void* buf,
                                                          std::size_t n) const {
    std::size_t done = 0;
    while (done < n) {
        // A request length is a 32-bit DWORD, so large reads go in pieces of at most 1 GiB: 2.5
        // GiB takes at least three calls.
        const DWORD want = n - done > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n - done);
        // On a handle opened for synchronous use this only supplies the 64-bit offset, split into
        // two halves; the call still waits for the data.
        OVERLAPPED ov{};
        const std::uint64_t at = offset + done;
        ov.Offset = static_cast<DWORD>(at & 0xFFFFFFFF);
        ov.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD got = 0;
        if (!::ReadFile(handle_, static_cast<char*>(buf) + done, want, &got, &ov)) {
            const DWORD err = ::GetLastError();
            if (err == ERROR_HANDLE_EOF) break;
            return std::unexpected(sys(err));
        }
        if (got == 0) break;
        done += got;
    }
    return done;
}

std::error_code File::write_at(std::uint64_t offset, const void* buf, std::size_t n) {
    // The whole length is charged before anything is written, so a simulated full disk refuses a
    // write entirely instead of cutting it short.
    if (!simulated_room_for(n)) return sys(ERROR_DISK_FULL);
    const char* p = static_cast<const char*>(buf);
    while (n > 0) {
        const DWORD chunk = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
        OVERLAPPED ov{};
        ov.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
        ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD written = 0;
        if (!::WriteFile(handle_, p, chunk, &written, &ov)) return last();
        // All three advance by what was actually written, so a short write continues at the right
        // place.
        p += written;
        n -= written;
        offset += written;
    }
    return {};
}

std::error_code File::set_times(std::optional<FileTime> access, std::optional<FileTime> modified,
                                std::optional<FileTime> created) {
    FILETIME a{}, m{}, c{};
    if (access) a = to_filetime(*access);
    if (modified) m = to_filetime(*modified);
    if (created) c = to_filetime(*created);
    // A null pointer leaves that timestamp as it is. The API's order is created, accessed,
    // modified, which differs from this method's parameters.
    if (!::SetFileTime(handle_, created ? &c : nullptr, access ? &a : nullptr, modified ? &m : nullptr))
        return last();
    return {};
}

std::error_code File::close() {
    if (!handle_) return {};
    // The handle is cleared before the result is known, so the destructor does not close it again
    // even after a failure. A second call to close() is a harmless success.
    if (!::CloseHandle(std::exchange(handle_, nullptr))) return last();
    return {};
}

ReplacingFile::ReplacingFile(fs::path target, fs::path temp, File file)
    : target_(std::move(target)), temp_(std::move(temp)), file_(std::move(file)) {}

// The source is marked done, so its destructor does not delete the temporary that now belongs to
// this object.
ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::move(other.temp_)), file_(std::move(other.file_)),
      done_(std::exchange(other.done_, true)) {}

ReplacingFile::~ReplacingFile() {
    if (done_) return;
    (void)file_.close();
    ::DeleteFileW(temp_.c_str());
}

std::expected<ReplacingFile, std::error_code> ReplacingFile::begin(const fs::path& target) {
    // The temporary sits beside the target so that the final rename stays on one volume; a bare
    // file name has no parent and uses the current folder.
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    for (int attempt = 0;; ++attempt) {
        fs::path temp = dir / temp_name();
        auto f = File::create_new(temp);
        if (f) return ReplacingFile(target, std::move(temp), std::move(*f));
        // Only a name collision is worth another name, and at most ten are tried; other errors
        // return at once.
        if ((f.error().value() != ERROR_FILE_EXISTS && f.error().value() != ERROR_ALREADY_EXISTS) ||
            attempt > 8)
            return std::unexpected(f.error());
    }
}

std::error_code ReplacingFile::commit() {
    // The file is closed before the rename. If closing fails the loop is not entered, so the
    // target stays untouched and the temporary is deleted.
    std::error_code ec = file_.close();
    // A target that a virus scanner or an indexer holds open for a moment refuses the replace:
    // tried again for up to a second.
    for (int attempt = 0; !ec; ++attempt) {
        ec = rename_replacing(temp_, target_);
        if (!ec) break;
        // Twenty pauses of 50 ms make up the second, giving 21 tries in all. Errors other than
        // these two are final.
        if ((ec.value() != ERROR_ACCESS_DENIED && ec.value() != ERROR_SHARING_VIOLATION) || attempt >= 20)
            break;
        ec.clear();
        ::Sleep(50);
    }
    if (ec) ::DeleteFileW(temp_.c_str());
    // Set on failure as well: the temporary has been dealt with, and a failed commit cannot be
    // repeated on this object.
    done_ = true;
    return ec;
}

bool is_replacing_temp_name(const fs::path& name) {
    const std::wstring s = name.filename().wstring();
    return s.starts_with(L".vyre-") && s.ends_with(L".tmp");
}

// The read-only attribute that matters is the one on the file being replaced, so `to` is passed to
// the helper.
std::error_code rename_replacing(const fs::path& from, const fs::path& to) {
    return past_read_only(
        to, [&] { return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0; });
}

std::error_code remove_file(const fs::path& path) {
    const DWORD attrs = ::GetFileAttributesW(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        const DWORD err = ::GetLastError();
        // Something already gone counts as removed.
        return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? std::error_code() : sys(err);
    }
    // A link to a folder is removed as a folder entry; what it points to stays.
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) && (attrs & FILE_ATTRIBUTE_REPARSE_POINT))
        return ::RemoveDirectoryW(path.c_str()) ? std::error_code() : last();
    return past_read_only(path, [&] { return ::DeleteFileW(path.c_str()) != 0; });
}

std::expected<std::uint64_t, std::error_code> free_space(const fs::path& folder) {
    ULARGE_INTEGER avail{};
    if (!::GetDiskFreeSpaceExW(folder.c_str(), &avail, nullptr, nullptr)) return std::unexpected(last());
    std::uint64_t free = avail.QuadPart;
    // Keeps the reported space in line with what write_at will accept while a simulated limit is
    // set.
    if (const std::int64_t left = g_disk_left.load(); left >= 0)
        free = std::min(free, static_cast<std::uint64_t>(left));
    return free;
}

bool is_disk_full(const std::error_code& ec) {
    // Generic codes hold errno values and the rest are compared as Win32 codes, so the category is
    // settled before the number is looked at.
    if (ec.category() == std::generic_category()) return ec.value() == ENOSPC;
    return ec && (ec.value() == ERROR_DISK_FULL || ec.value() == ERROR_HANDLE_DISK_FULL ||
                  ec.value() == kDiskQuotaExceeded);
}
bool is_name_too_long(const std::error_code& ec) {
    if (ec.category() == std::generic_category()) return ec.value() == ENAMETOOLONG;
    return ec && ec.value() == ERROR_FILENAME_EXCED_RANGE;
}
bool is_cross_device(const std::error_code& ec) {
    if (ec.category() == std::generic_category()) return ec.value() == EXDEV;
    // This value is 17, which is EEXIST among errno values; testing the number without the
    // category would confuse the two.
    return ec && ec.value() == ERROR_NOT_SAME_DEVICE;
}
bool is_not_found(const std::error_code& ec) {
    if (ec.category() == std::generic_category()) return ec.value() == ENOENT;
    return ec && (ec.value() == ERROR_FILE_NOT_FOUND || ec.value() == ERROR_PATH_NOT_FOUND);
}
std::error_code disk_full_error() { return sys(ERROR_DISK_FULL); }

namespace testing {
void fill_disk_after(std::optional<std::uint64_t> bytes) {
    // No value stores -1, which lifts the limit; 0 makes every write of at least one byte fail.
    g_disk_left.store(bytes ? static_cast<std::int64_t>(*bytes) : -1);
}
} // namespace testing

} // namespace vyre::platform
