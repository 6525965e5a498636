#include "vyre/platform/fs.hpp"

#include "read_opened.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>

namespace vyre::platform {
namespace fs = std::filesystem;

namespace {
std::atomic<int> g_fail_rename{0};

// A short name of its own, so that a target whose name is near the file system's limit can still
// be written.
std::string temp_name() {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 rng{std::random_device{}()};
    return ".vyre-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1)) + "-" +
           std::to_string(rng() & 0xffffff) + ".tmp";
}

// A target that is a symbolic link is written where the link points, so the player's link stays a
// link (a settings file kept in another folder and linked into the game's). A dangling or looping
// link is replaced like a file.
fs::path resolve_link_target(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
    fs::path real = fs::canonical(path, ec);
    return ec ? path : real;
}

// Removes the temporary files that a writer killed mid-save left in `dir`: ours by name, regular
// files, untouched for a minute (a save in progress touches its file continuously).
void remove_stale_temp_files(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    const auto cutoff = fs::file_time_type::clock::now() - std::chrono::minutes(1);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(".vyre-") || !name.ends_with(".tmp")) continue;
        std::error_code e;
        if (!it->is_regular_file(e) || it->is_symlink(e)) continue;
        auto written = fs::last_write_time(it->path(), e);
        if (e || written > cutoff) continue;
        fs::remove(it->path(), e);
    }
}

bool write_all(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}
} // namespace

std::string os_error_text(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

std::string errno_text(int err) { return os_error_text(err); }

std::string os_error_text(const std::error_code& ec) {
    if (ec.category() == std::system_category() || ec.category() == std::generic_category())
        return os_error_text(ec.value());
    return ec.message();
}

std::expected<void, std::string> write_file_atomic(const fs::path& target, std::string_view bytes,
                                                   std::optional<unsigned> mode) {
    const fs::path path = resolve_link_target(target);
    fs::path dir = path.parent_path();
    if (dir.empty()) dir = ".";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(os_error_text(ec));

    const fs::path tmp = dir / temp_name();
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode ? 0600 : 0644);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    // Keep the mode of the file being replaced, unless the caller names one.
    struct stat st {};
    if (mode) ::fchmod(fd, static_cast<mode_t>(*mode & 07777));
    else if (::stat(path.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);

    auto fail = [&](int err) -> std::expected<void, std::string> {
        if (fd >= 0) ::close(fd);
        ::unlink(tmp.c_str());
        return std::unexpected(os_error_text(err));
    };
    if (!write_all(fd, bytes)) return fail(errno);
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        fd = -1;
        return fail(errno);
    }
    fd = -1;
    if (int forced = g_fail_rename.load(); forced != 0) return fail(forced);
    if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(errno);
    remove_stale_temp_files(dir);
    // Make the rename itself durable; failure here does not undo a completed replace.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

bool is_read_only_file(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // No write bit for anyone: read-only by intent, even where the user could write past it.
    if ((st.st_mode & 0222) == 0) return true;
    return ::access(path.c_str(), W_OK) != 0 && (errno == EACCES || errno == EPERM || errno == EROFS);
}

std::expected<std::string, std::string> read_file(const fs::path& path) {
    return read_file(path, std::numeric_limits<std::size_t>::max());
}

std::string too_large_text(std::size_t max_bytes) {
    const std::size_t mib = 1024 * 1024;
    std::string size = max_bytes >= mib ? std::to_string(max_bytes / mib) + " MiB" : std::to_string(max_bytes) + " bytes";
    return "the file is larger than " + size + ", more than a file of this kind ever holds";
}

std::expected<std::string, std::string> read_file(const fs::path& path, std::size_t max_bytes) {
    // Non-blocking open, so a named pipe or device in a file's place cannot hang the reader.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    return detail::read_opened_file(fd, max_bytes);
}

namespace detail {

std::expected<std::string, std::string> read_opened_file(int fd, std::size_t max_bytes, bool* waited) {
    std::string out;
    auto read = read_opened_into(fd, max_bytes, out, waited);
    if (!read) return std::unexpected(std::move(read.error()));
    return out;
}

std::expected<void, std::string> read_opened_into(int fd, std::size_t max_bytes, std::string& out, bool* waited) {
    out.clear();
    // Only regular files (and the error of a folder) get past the check.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) {
        ::close(fd);
        return std::unexpected(os_error_text(EINVAL));
    }
    if (S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
        ::close(fd);
        return std::unexpected(too_large_text(max_bytes));
    }
    // A regular file is read into a buffer of its size and one byte more, so that most files take
    // one read: once the size it had is read, a short read is its end. (A file that reports no size,
    // as the system's own files do, is read until a read gives nothing.) The non-blocking open does
    // not apply to regular files; a file system that answers "try again" anyway gets it cleared.
    const std::size_t size = S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) : 0;
    std::size_t want = size > 0 ? size + 1 : 65536;
    bool blocking = false;
    // Asked whether it waited: the first read takes only what is in memory (RWF_NOWAIT), which is
    // all of it unless the file is cold; a system without that flag reads as usual.
    bool probe = waited != nullptr && size > 0;
    if (waited) *waited = false;
    for (;;) {
        ssize_t n = 0;
        int err = 0;
        const std::size_t have = out.size();
        out.resize_and_overwrite(have + want, [&](char* p, std::size_t) {
            if (probe) {
                iovec iov{p + have, want};
                n = ::preadv2(fd, &iov, 1, -1, RWF_NOWAIT);
            } else {
                n = ::read(fd, p + have, want);
            }
            err = errno;
            return have + (n > 0 ? static_cast<std::size_t>(n) : 0);
        });
        if (probe) {
            probe = false;
            if (n < 0 && err == EAGAIN) *waited = true;
            if (n < 0 && (err == EAGAIN || err == EOPNOTSUPP || err == EINVAL)) continue;
        }
        if (n < 0) {
            if (err == EINTR) continue;
            if (err == EAGAIN && !blocking) {
                blocking = true;
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
                continue;
            }
            ::close(fd);
            return std::unexpected(os_error_text(err));
        }
        // A file that grows while it is read is held to the limit too.
        if (out.size() > max_bytes) {
            ::close(fd);
            return std::unexpected(too_large_text(max_bytes));
        }
        if (n == 0 || (size > 0 && out.size() >= size && static_cast<std::size_t>(n) < want)) break;
        want = std::max<std::size_t>(out.size(), 65536); // more than it said: grow the buffer
    }
    ::close(fd);
    return {};
}

} // namespace detail

std::expected<void, std::string> set_aside_damaged(const fs::path& file) {
    // Never over an earlier damaged copy: a second one within the same second gets "-2", "-3", ...
    const std::string stem = file.string() + ".damaged-" + std::to_string(::time(nullptr));
    for (int n = 1; n <= 100; ++n) {
        const std::string aside = n == 1 ? stem : stem + "-" + std::to_string(n);
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return {};
        if (errno == EEXIST) continue;
        if (errno != EINVAL && errno != ENOSYS) return std::unexpected(os_error_text(errno));
        // A file system without the no-replace form: look first, then rename.
        struct stat st {};
        if (::lstat(aside.c_str(), &st) == 0) continue;
        if (::rename(file.c_str(), aside.c_str()) != 0) return std::unexpected(os_error_text(errno));
        return {};
    }
    return std::unexpected(os_error_text(EEXIST));
}

std::expected<void, std::string> append_line(const fs::path& path, std::string_view line) {
    // Read access only to look at the last byte; a pipe or device in the file's place is refused.
    int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return std::unexpected(os_error_text(e));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(os_error_text(EINVAL));
    }
    // Appenders take turns: the last byte is looked at and the line written while no other
    // append_line writes, since a long write in progress already shows in the file's size.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return std::unexpected(os_error_text(e));
    }
    std::string bytes;
    bytes.reserve(line.size() + 2);
    if (st.st_size > 0) {
        char last = '\n';
        if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') bytes += '\n';
    }
    bytes += line;
    bytes += '\n';
    const bool ok = write_all(fd, bytes);
    const int err = errno;
    if (::close(fd) != 0 && ok) return std::unexpected(os_error_text(errno));
    if (!ok) return std::unexpected(os_error_text(err));
    return {};
}

namespace testing {
void fail_atomic_rename_with(int err) { g_fail_rename.store(err); }
} // namespace testing

fs::path canonical_path(const fs::path& path) {
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    return ec ? path : canonical;
}

} // namespace vyre::platform
