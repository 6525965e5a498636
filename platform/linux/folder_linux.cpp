/*
 * Holds a folder open as a descriptor and reaches its entries relative to it, so the handle keeps
 * meaning the same folder even if its path is renamed meanwhile. A failed open gives a closed
 * Folder, not an error, and the operations check for that themselves. Listing reports the kinds
 * that the directory records hold, while a question about one name goes to stat. Listing also
 * moves the descriptor's position, so two listings of one Folder must not overlap, const or not.
 */
#include "vyre/platform/folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "read_opened.hpp"
#include "vyre/platform/fs.hpp"

namespace vyre::platform {

namespace {

Folder::Kind kind_of_mode(mode_t mode) {
    if (S_ISREG(mode)) return Folder::Kind::file;
    if (S_ISDIR(mode)) return Folder::Kind::folder;
    if (S_ISLNK(mode)) return Folder::Kind::link;
    return Folder::Kind::other;
}

Folder::Kind kind_of_dirent(unsigned char type) {
    switch (type) {
    case DT_REG: return Folder::Kind::file;
    case DT_DIR: return Folder::Kind::folder;
    case DT_LNK: return Folder::Kind::link;
    // The file system did not say; kind_of() asks stat and can settle it.
    case DT_UNKNOWN: return Folder::Kind::unknown;
    default: return Folder::Kind::other;
    }
}

} // namespace

Folder::Folder(Folder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), listed_(std::exchange(other.listed_, false)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        // Travels with the descriptor, since it says whether that descriptor's position may have
        // moved.
        listed_ = std::exchange(other.listed_, false);
    }
    return *this;
}

Folder::~Folder() {
    if (fd_ >= 0) ::close(fd_);
}

Folder Folder::open(const std::filesystem::path& path) {
    Folder f;
    f.fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return f;
}

Folder Folder::open_sub(const Name& name) const {
    Folder f;
    if (fd_ >= 0) f.fd_ = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return f;
}

bool Folder::is_open() const noexcept { return fd_ >= 0; }

std::optional<std::vector<Folder::Entry>> Folder::list() const {
    if (fd_ < 0) return std::nullopt;
    // Straight from the descriptor: a DIR stream would cost a second descriptor and two queries.
    if (listed_ && ::lseek(fd_, 0, SEEK_SET) != 0) return std::nullopt;
    // Set before reading, so a listing that fails halfway is rewound by the next call.
    listed_ = true;
    std::vector<Entry> out;
    out.reserve(16); // a content folder holds a handful of entries
    alignas(dirent64) char buf[32768];
    for (;;) {
        const ssize_t n = ::getdents64(fd_, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const dirent64*>(buf + at);
            // Records vary in length. Stepping on before the skip below keeps the loop from
            // looking at "." forever.
            at += e->d_reclen;
            const char* name = e->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            out.push_back(Entry{Name(name), kind_of_dirent(e->d_type)});
        }
    }
    return out;
}

std::expected<Folder::Kind, std::error_code> Folder::kind_of(const Name& name, bool follow) const {
    if (fd_ < 0) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
    struct stat st {};
    // Without `follow` a link is reported as a link; with it, a dangling one is an error.
    if (::fstatat(fd_, name.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        return std::unexpected(std::error_code(errno, std::generic_category()));
    return kind_of_mode(st.st_mode);
}

std::expected<std::string, std::string> Folder::read_file(const Name& name, std::size_t max_bytes,
                                                          bool* missing, bool* waited) const {
    std::string out;
    auto read = read_file_into(name, max_bytes, out, missing, waited);
    if (!read) return std::unexpected(std::move(read.error()));
    return out;
}

std::expected<void, std::string> Folder::read_file_into(const Name& name, std::size_t max_bytes, std::string& out,
                                                        bool* missing, bool* waited) const {
    // Reset first, so the flags hold on early returns too. `out` is cleared only by the reader,
    // and keeps its old content when the open fails.
    if (missing) *missing = false;
    if (waited) *waited = false;
    if (fd_ < 0) return std::unexpected(os_error_text(EBADF));
    // Non-blocking open, so a named pipe or device in a file's place cannot hang the reader.
    const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int err = errno;
        if (missing) *missing = err == ENOENT;
        return std::unexpected(os_error_text(err));
    }
    // The reader takes over the descriptor and closes it on success and failure alike.
    return detail::read_opened_into(fd, max_bytes, out, waited);
}

bool Folder::prefetch(const Name& name) const {
    if (fd_ < 0) return false;
    const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    // The read-ahead starts now and goes on after the descriptor is closed.
    const bool given = ::posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED) == 0;
    ::close(fd);
    // True means the kernel took the hint, not that the data is in memory.
    return given;
}

} // namespace vyre::platform
