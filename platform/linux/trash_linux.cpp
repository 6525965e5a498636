#include "vyre/platform/trash.hpp"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "vyre/platform/fs.hpp"

namespace fs = std::filesystem;

namespace vyre::platform {

namespace {

fs::path data_home() {
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') return x;
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "/") / ".local" / "share";
}

// The device of `p`, or of its nearest existing parent (the data folder may not exist yet).
std::optional<dev_t> device_of(fs::path p) {
    for (;;) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) return st.st_dev;
        if (!p.has_parent_path() || p.parent_path() == p) return std::nullopt;
        p = p.parent_path();
    }
}

// The highest folder above `dir` on the same device: the device's mount point.
fs::path device_top(const fs::path& dir, dev_t dev) {
    fs::path top = dir;
    while (top.has_parent_path() && top.parent_path() != top) {
        struct stat st {};
        if (::stat(top.parent_path().c_str(), &st) != 0 || st.st_dev != dev) break;
        top = top.parent_path();
    }
    return top;
}

std::string percent_encode(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
            c == '-' || c == '_' || c == '.' || c == '~')
            out += char(c);
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// A folder of ours: made with mode 0700 when missing; an existing one must be a real folder.
std::expected<void, std::string> own_dir(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0700) == 0) return {};
    const int err = errno;
    struct stat st {};
    // Never a link, nor a folder someone else made for us to write into.
    if (err == EEXIST && ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid())
        return {};
    if (err == ENOENT) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (!ec) {
            ::chmod(dir.c_str(), 0700);
            return {};
        }
        return std::unexpected("the Trash folder " + dir.string() +
                               " cannot be created: " + os_error_text(ec));
    }
    return std::unexpected("the Trash folder " + dir.string() +
                           " cannot be created: " + os_error_text(err == EEXIST ? EPERM : err));
}

// A Trash folder that is ready: its files and info folders exist.
std::expected<void, std::string> ready(const fs::path& trash) {
    if (auto r = own_dir(trash); !r) return r;
    if (auto r = own_dir(trash / "files"); !r) return r;
    return own_dir(trash / "info");
}

// A free name in `trash`, claimed by creating its record; the record's path.
std::expected<std::pair<std::string, fs::path>, std::string> claim(const fs::path& trash,
                                                                   const fs::path& real) {
    const std::string base = real.filename().string();
    char date[32];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
    const std::string info =
        "[Trash Info]\nPath=" + percent_encode(real.string()) + "\nDeletionDate=" + date + "\n";
    for (int n = 1; n < 10000; ++n) {
        const std::string name = n == 1 ? base : base + "." + std::to_string(n);
        struct stat st {};
        if (::lstat((trash / "files" / name).c_str(), &st) == 0) continue;
        const fs::path record = trash / "info" / (name + ".trashinfo");
        const int fd = ::open(record.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return std::unexpected("the Trash record cannot be written: " + os_error_text(errno));
        }
        const bool written = ::write(fd, info.data(), info.size()) == static_cast<ssize_t>(info.size());
        const int err = errno;
        ::close(fd);
        if (!written) {
            ::unlink(record.c_str());
            return std::unexpected("the Trash record cannot be written: " + os_error_text(err));
        }
        return std::pair{name, record};
    }
    return std::unexpected("no free name in the Trash for " + base);
}

std::expected<void, std::string> rename_into(const fs::path& trash, const fs::path& real) {
    if (auto r = ready(trash); !r) return r;
    auto claimed = claim(trash, real);
    if (!claimed) return std::unexpected(claimed.error());
    if (::rename(real.c_str(), (trash / "files" / claimed->first).c_str()) != 0) {
        const int err = errno;
        ::unlink(claimed->second.c_str());
        return std::unexpected(os_error_text(err));
    }
    return {};
}

// The home Trash takes a copy of an entry of another device; the original goes once the copy is
// whole, and stays when it is not.
std::expected<void, std::string> copy_into(const fs::path& trash, const fs::path& real) {
    if (auto r = ready(trash); !r) return r;
    auto claimed = claim(trash, real);
    if (!claimed) return std::unexpected(claimed.error());
    const fs::path copy = trash / "files" / claimed->first;
    std::error_code ec;
    fs::copy(real, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove_all(copy, ignored);
        ::unlink(claimed->second.c_str());
        return std::unexpected("it could not be copied into the Trash: " + os_error_text(ec));
    }
    fs::remove_all(real, ec);
    if (ec)
        return std::unexpected("it was copied into the Trash but could not be removed: " + os_error_text(ec));
    return {};
}

// The administrator's shared Trash of a device: a real folder with the sticky bit.
std::optional<fs::path> shared_trash(const fs::path& top) {
    struct stat st {};
    if (::lstat((top / ".Trash").c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !(st.st_mode & S_ISVTX))
        return std::nullopt;
    return top / ".Trash" / std::to_string(::getuid());
}

std::expected<void, std::string> trash_one(const fs::path& path) {
    std::error_code ec;
    const fs::path abs = fs::absolute(path, ec).lexically_normal();
    // The entry itself, in its folder with every link resolved: a car folder whose `cars` folder is
    // a link to another disk lies on that disk, and its Trash is that disk's.
    fs::path parent = abs.parent_path();
    if (abs.has_filename()) parent = fs::canonical(parent, ec);
    if (ec) return std::unexpected(abs.string() + ": " + os_error_text(ec));
    const fs::path real = abs.has_filename() ? parent / abs.filename() : abs;
    struct stat st {};
    if (::lstat(real.c_str(), &st) != 0) return std::unexpected(abs.string() + ": " + os_error_text(errno));

    const fs::path home = data_home() / "Trash";
    if (device_of(data_home()) == st.st_dev) return rename_into(home, real);

    const fs::path top = device_top(parent, st.st_dev);
    std::string why;
    if (auto shared = shared_trash(top)) {
        auto r = rename_into(*shared, real);
        if (r) return r;
        why = r.error();
    }
    auto r = rename_into(top / (".Trash-" + std::to_string(::getuid())), real);
    if (r) return r;
    if (why.empty()) why = r.error();
    auto copied = copy_into(home, real);
    if (copied) return copied;
    return std::unexpected(why + "; " + copied.error());
}

} // namespace

std::expected<void, std::string> move_to_trash(const fs::path& path) { return trash_one(path); }

std::vector<std::expected<void, std::string>> move_to_trash(std::span<const fs::path> paths) {
    std::vector<std::expected<void, std::string>> out;
    out.reserve(paths.size());
    for (const auto& p : paths) out.push_back(trash_one(p));
    return out;
}

} // namespace vyre::platform
