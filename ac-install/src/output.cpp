#include "output.hpp"

#include <cerrno>
#include <clocale>
#include <fcntl.h>
#include <locale.h>
#include <unistd.h>

namespace ac::install::detail {

int make_dirs(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (!ec) return 0;
    return ec.value() ? ec.value() : EIO;
}

int open_for_write(const std::filesystem::path& path) {
    for (;;) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        if (errno != EINTR) return -errno;
    }
}

int write_all_at(int fd, const void* buf, std::size_t n, std::uint64_t offset) {
    const char* p = static_cast<const char*>(buf);
    while (n > 0) {
        ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(offset));
        if (w < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        p += w;
        n -= std::size_t(w);
        offset += std::uint64_t(w);
    }
    return 0;
}

Fd::~Fd() {
    if (fd >= 0) ::close(fd);
}

int Fd::close_now() {
    int r = ::close(fd);
    fd = -1;
    return r == 0 || errno == EINTR ? 0 : errno;
}

std::string ArchiveHandle::error() const {
    const char* s = archive_error_string(a);
    return s ? s : "unknown error";
}

Utf8Locale::Utf8Locale() {
    locale_t base = ::duplocale(LC_GLOBAL_LOCALE);
    if (!base) return;
    mine_ = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", base);
    if (!mine_) {
        ::freelocale(base);
        return;
    }
    previous_ = ::uselocale(mine_);
}

Utf8Locale::~Utf8Locale() {
    if (mine_) {
        ::uselocale(previous_);
        ::freelocale(mine_);
    }
}

} // namespace ac::install::detail
