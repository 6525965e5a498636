/*
 * Reads, writes and replaces files through direct Linux calls, and returns failures as
 * std::error_code, which the predicates near the end sort into cases a caller can act on. An open
 * file is a descriptor with one owner, -1 meaning none, and reads and writes name their own
 * offset, so they share no file position. A replacement is written under a temporary name beside
 * the target, then renamed over it on commit or deleted when abandoned. A process-wide counter can
 * imitate a disk filling up: writes draw it down and it caps the reported free space.
 */
#include "vyre/platform/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>
#include <string>
#include <utility>

namespace vyre::platform {
namespace fs = std::filesystem;

namespace {

std::error_code sys(int err) { return {err, std::system_category()}; }
std::error_code last() { return sys(errno); }

// Bytes left before the simulated disk is full; negative while no disk is simulated.
std::atomic<std::int64_t> g_disk_left{-1};

// Takes `n` bytes from the simulated disk; false when they do not fit.
bool simulated_room_for(std::size_t n) {
    // A failed exchange reloads `left` and the test runs again, so two writers cannot both spend
    // the same bytes. With 10 left, a write of 4 leaves 6, and one of 7 is then refused and takes
    // nothing. A negative value ends the loop, even if the simulation is switched off midway.
    std::int64_t left = g_disk_left.load();
    while (left >= 0) {
        if (static_cast<std::uint64_t>(left) < n) return false;
        if (g_disk_left.compare_exchange_weak(left, left - static_cast<std::int64_t>(n))) return true;
    }
    return true;
}

PathKind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return PathKind::file;
    if (S_ISDIR(mode)) return PathKind::folder;
    if (S_ISLNK(mode)) return PathKind::link;
    return PathKind::other;
}

// The process id and counter keep running writers apart; the random part covers a leftover from an
// earlier process with the same id. Prefix and suffix must stay in step with
// is_replacing_temp_name().
std::string temp_name() {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 rng{std::random_device{}()};
    return ".vyre-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + "-" +
           std::to_string(rng() & 0xffffff) + ".tmp";
}

} // namespace

std::expected<PathInfo, std::error_code> path_info(const fs::path& path, bool follow_links) {
    struct stat st {};
    const int r = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (r != 0) {
        // Absence is an answer, not an error: a missing entry, or a parent that is not a folder,
        // gives a default PathInfo.
        if (errno == ENOENT || errno == ENOTDIR) return PathInfo{};
        return std::unexpected(last());
    }
    PathInfo info;
    info.kind = kind_of(st.st_mode);
    info.size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    info.modified = {static_cast<std::int64_t>(st.st_mtim.tv_sec),
                     static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
    info.device = static_cast<std::uint64_t>(st.st_dev);
    info.id = static_cast<std::uint64_t>(st.st_ino);
    return info;
}

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<File, std::error_code> File::open_read(const fs::path& path) {
    // Non-blocking, so a named pipe in a file's place answers at once instead of waiting for a
    // writer; a regular file ignores the flag, which is cleared anyway.
    int fd = -1;
    do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(last());
    // Owned from here on, so each refusal below closes it; the error is built before that close
    // can change errno.
    File f(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(last());
    if (S_ISDIR(st.st_mode)) return std::unexpected(sys(EISDIR));
    if (!S_ISREG(st.st_mode)) return std::unexpected(sys(EINVAL));
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return f;
}

std::expected<File, std::error_code> File::create(const fs::path& path) {
    int fd = -1;
    do fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(last());
    return File(fd);
}

std::expected<File, std::error_code> File::create_new(const fs::path& path) {
    int fd = -1;
    // O_EXCL makes an existing name fail with EEXIST, which ReplacingFile::begin() relies on to
    // try another.
    do fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(last());
    return File(fd);
}

bool File::is_open() const noexcept { return fd_ >= 0; }

std::expected<std::uint64_t, std::error_code> File::size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return std::unexpected(last());
    return static_cast<std::uint64_t>(st.st_size);
}

std::expected<std::size_t, std::error_code> File::read_at(std::uint64_t offset, void* buf,
                                                          std::size_t n) const {
    // A count below `n` means the end of the file was reached. Asking for 100 bytes at offset 50
    // of a 120-byte file reads 70, then 0, and returns 70.
    std::size_t done = 0;
    while (done < n) {
        const ssize_t r =
            ::pread(fd_, static_cast<char*>(buf) + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last());
        }
        if (r == 0) break;
        done += static_cast<std::size_t>(r);
    }
    return done;
}

std::error_code File::write_at(std::uint64_t offset, const void* buf, std::size_t n) {
    // The whole size is taken up front, so a simulated full disk refuses the write before a byte
    // lands; a real one may fail after part of it is written.
    if (!simulated_room_for(n)) return sys(ENOSPC);
    const char* p = static_cast<const char*>(buf);
    while (n > 0) {
        const ssize_t w = ::pwrite(fd_, p, n, static_cast<off_t>(offset));
        if (w < 0) {
            if (errno == EINTR) continue;
            return last();
        }
        p += w;
        n -= static_cast<std::size_t>(w);
        offset += static_cast<std::uint64_t>(w);
    }
    return {};
}

std::error_code File::set_times(std::optional<FileTime> access, std::optional<FileTime> modified,
                                std::optional<FileTime>) {
    // A time not given stays as it is on disk. futimens takes access first, then modification; the
    // third argument has no effect here.
    timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    if (access) times[0] = {static_cast<time_t>(access->seconds), static_cast<long>(access->nanoseconds)};
    if (modified)
        times[1] = {static_cast<time_t>(modified->seconds), static_cast<long>(modified->nanoseconds)};
    if (::futimens(fd_, times) != 0) return last();
    return {};
}

std::error_code File::close() {
    if (fd_ < 0) return {};
    // The member becomes -1 before the call, so neither a second close() nor the destructor
    // touches a number that may by then belong to another file.
    const int r = ::close(std::exchange(fd_, -1));
    // After EINTR the descriptor is gone on Linux; the write itself was not refused.
    if (r != 0 && errno != EINTR) return last();
    return {};
}

ReplacingFile::ReplacingFile(fs::path target, fs::path temp, File file)
    : target_(std::move(target)), temp_(std::move(temp)), file_(std::move(file)) {}

// Marking the source done keeps its destructor from deleting the temporary file that now belongs
// here.
ReplacingFile::ReplacingFile(ReplacingFile&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::move(other.temp_)), file_(std::move(other.file_)),
      done_(std::exchange(other.done_, true)) {}

ReplacingFile::~ReplacingFile() {
    if (done_) return;
    (void)file_.close();
    ::unlink(temp_.c_str());
}

std::expected<ReplacingFile, std::error_code> ReplacingFile::begin(const fs::path& target) {
    // The temporary file goes in the target's own folder because rename cannot cross file systems.
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    for (int attempt = 0;; ++attempt) {
        fs::path temp = dir / temp_name();
        auto f = File::create_new(temp);
        if (f) return ReplacingFile(target, std::move(temp), std::move(*f));
        // Only a name clash is worth another try, ten in all (attempts 0 to 9).
        if (f.error().value() != EEXIST || attempt > 8) return std::unexpected(f.error());
    }
}

std::error_code ReplacingFile::commit() {
    // Closing comes first because some file systems report a failed write only then, while the
    // target is still untouched. done_ is set on failure too, as the temporary file has been dealt
    // with.
    std::error_code ec = file_.close();
    if (!ec) ec = rename_replacing(temp_, target_);
    if (ec) ::unlink(temp_.c_str());
    done_ = true;
    return ec;
}

bool is_replacing_temp_name(const fs::path& name) {
    const std::string s = name.filename().string();
    return s.starts_with(".vyre-") && s.ends_with(".tmp");
}

std::error_code rename_replacing(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return last();
    return {};
}

std::error_code remove_file(const fs::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return last();
    return {};
}

std::expected<std::uint64_t, std::error_code> free_space(const fs::path& folder) {
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0) return std::unexpected(last());
    // f_bavail leaves out blocks reserved for the superuser, and is counted in f_frsize units, not
    // f_bsize.
    std::uint64_t free = static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
    if (const std::int64_t left = g_disk_left.load(); left >= 0)
        free = std::min(free, static_cast<std::uint64_t>(left));
    return free;
}

// errno values, whether they come in the system's category or the standard library's generic one.
bool is_errno(const std::error_code& ec) {
    return ec && (ec.category() == std::system_category() || ec.category() == std::generic_category());
}
bool is_disk_full(const std::error_code& ec) {
    return is_errno(ec) && (ec.value() == ENOSPC || ec.value() == EDQUOT);
}
bool path_too_long(const fs::path& path) {
    // Lengths are in bytes: a name of 128 two-byte UTF-8 letters is 256 and too long.
    if (path.native().size() >= 4096) return true;
    for (const fs::path& part : path)
        if (part.native().size() > 255) return true;
    return false;
}

bool is_name_too_long(const std::error_code& ec) { return is_errno(ec) && ec.value() == ENAMETOOLONG; }
bool is_cross_device(const std::error_code& ec) { return is_errno(ec) && ec.value() == EXDEV; }
bool is_not_found(const std::error_code& ec) {
    return is_errno(ec) && (ec.value() == ENOENT || ec.value() == ENOTDIR);
}
std::error_code disk_full_error() { return sys(ENOSPC); }

namespace testing {
void fill_disk_after(std::optional<std::uint64_t> bytes) {
    // Zero means full at once; no value switches the simulation off.
    g_disk_left.store(bytes ? static_cast<std::int64_t>(*bytes) : -1);
}
} // namespace testing

} // namespace vyre::platform
