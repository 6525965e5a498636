#include "vyre/platform/trash.hpp"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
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

// The highest folder above `p` on the same device.
fs::path device_top(const fs::path& p, dev_t dev) {
    fs::path top = p;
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
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
            c == '_' || c == '.' || c == '~')
            out += char(c);
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool make_private_dir(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return false;
    ::chmod(dir.c_str(), 0700);
    return true;
}

} // namespace

std::expected<void, std::string> move_to_trash(const fs::path& path) {
    std::error_code ec;
    const fs::path abs = fs::absolute(path, ec).lexically_normal();
    struct stat st {};
    if (::lstat(abs.c_str(), &st) != 0) return std::unexpected(abs.string() + ": " + os_error_text(errno));

    fs::path trash = data_home() / "Trash";
    struct stat home_st {};
    fs::path probe = data_home();
    // The home Trash serves only paths on its own device (a rename cannot cross devices).
    while (::stat(probe.c_str(), &home_st) != 0 && probe.has_parent_path() && probe.parent_path() != probe)
        probe = probe.parent_path();
    if (home_st.st_dev != st.st_dev) trash = device_top(abs.parent_path(), st.st_dev) / (".Trash-" + std::to_string(::getuid()));
    if (!make_private_dir(trash / "files") || !make_private_dir(trash / "info"))
        return std::unexpected("the Trash folder " + trash.string() + " cannot be created");

    // A free name, claimed by creating its record first.
    const std::string base = abs.filename().string();
    std::string name;
    int fd = -1;
    for (int n = 1; n < 10000 && fd < 0; ++n) {
        name = n == 1 ? base : base + "." + std::to_string(n);
        if (fs::exists(fs::symlink_status(trash / "files" / name, ec))) continue;
        fd = ::open((trash / "info" / (name + ".trashinfo")).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return std::unexpected("the Trash record cannot be written: " + os_error_text(errno));
    }
    if (fd < 0) return std::unexpected("no free name in the Trash for " + base);
    char date[32];
    const std::time_t now = std::time(nullptr);
    std::tm tm {};
    ::localtime_r(&now, &tm);
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
    const std::string info = "[Trash Info]\nPath=" + percent_encode(abs.string()) + "\nDeletionDate=" + date + "\n";
    const bool written = ::write(fd, info.data(), info.size()) == ssize_t(info.size());
    ::close(fd);
    const fs::path info_path = trash / "info" / (name + ".trashinfo");
    if (!written) {
        ::unlink(info_path.c_str());
        return std::unexpected("the Trash record cannot be written");
    }
    if (::rename(abs.c_str(), (trash / "files" / name).c_str()) != 0) {
        const int err = errno;
        ::unlink(info_path.c_str());
        return std::unexpected(os_error_text(err));
    }
    return {};
}

} // namespace vyre::platform
