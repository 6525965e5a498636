#include "ac/install/csp/download.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <utility>
#include <algorithm>

#include "ac/install/byte_source.hpp"
#include "vyre/platform/fs.hpp"

namespace fs = std::filesystem;
namespace http = vyre::platform::http;

namespace ac::install::csp {

namespace {

constexpr std::size_t kWriteBuffer = 8192;

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};

} // namespace

fs::path partial_download_path(const fs::path& destination) {
    fs::path p = destination;
    p.replace_extension("part");
    return p;
}

std::expected<void, CspError> download_with_progress(const std::string& url, const fs::path& destination,
                                                     std::uint64_t expected_size, std::uint64_t already, std::uint64_t total,
                                                     const CspProgressFn& progress, const std::atomic<bool>& cancel) {
    const fs::path part = partial_download_path(destination);
    std::unique_ptr<std::FILE, FileCloser> file;
    std::string piece;
    std::uint64_t received = 0; // bytes of this archive so far
    std::optional<CspError> failure;
    bool cancelled = false;

    // `received` counts blocks as they arrive; a piece is reported with the bytes handed on so far.
    std::uint64_t handed = 0;
    auto hand_on = [&]() -> bool {
        const std::uint64_t n = piece.size();
        if (n == 0) return true;
        if (std::fwrite(piece.data(), 1, n, file.get()) != n) {
            failure = CspError::io(part.string(), vyre::platform::os_error_text(errno));
            return false;
        }
        piece.clear();
        handed += n;
        if (progress) progress({"download", already + handed, total});
        if (cancel.load()) {
            cancelled = true;
            return false;
        }
        return true;
    };

    http::StreamHandlers h;
    h.on_head = [&](const http::ResponseHead& head) {
        if (head.status >= 400) {
            std::string s = "http status: " + std::to_string(head.status);
            auto reason = http::canonical_reason(head.status);
            std::string r = reason.empty() ? head.reason : std::string(reason);
            if (!r.empty()) s += " " + r;
            failure = CspError::unreachable(s);
            return false;
        }
        file.reset(std::fopen(part.c_str(), "wb"));
        if (!file) {
            failure = CspError::io(part.string(), vyre::platform::os_error_text(errno));
            return false;
        }
        std::setvbuf(file.get(), nullptr, _IOFBF, kWriteBuffer);
        piece.reserve(kDownloadPiece);
        if (cancel.load()) {
            cancelled = true;
            return false;
        }
        return true;
    };
    h.on_data = [&](std::string_view block) {
        received += block.size();
        if (expected_size != 0 && received > expected_size) {
            failure = CspError::damaged();
            return false;
        }
        while (!block.empty()) {
            const std::size_t take = std::min(block.size(), kDownloadPiece - piece.size());
            piece.append(block.substr(0, take));
            block.remove_prefix(take);
            if (piece.size() == kDownloadPiece && !hand_on()) return false;
        }
        return true;
    };
    // A cancel is also seen while the body stands still between blocks.
    h.on_progress = [&](std::uint64_t, std::optional<std::uint64_t>) {
        if (file && cancel.load()) {
            cancelled = true;
            return false;
        }
        return true;
    };

    auto res = http::get_stream(csp_http_agent(url), h);
    if (failure && failure->kind == CspErrorKind::Unreachable) return std::unexpected(*failure);
    auto discard = [&] {
        if (file) std::fflush(file.get());
        file.reset();
        std::error_code ec;
        fs::remove(part, ec);
    };
    if (cancelled) {
        discard();
        return std::unexpected(CspError::cancelled());
    }
    if (failure && failure->kind == CspErrorKind::Damaged) {
        discard();
        return std::unexpected(*failure);
    }
    if (failure) return std::unexpected(*failure); // Io: the partial file stays
    if (!res) {
        // The connection broke or stood still too long: keep what came.
        if (file) {
            std::fwrite(piece.data(), 1, piece.size(), file.get());
            std::fflush(file.get());
        }
        return std::unexpected(CspError::unreachable(res.error().message));
    }
    if (!file) {
        // No body and no head handed on: still an empty file.
        file.reset(std::fopen(part.c_str(), "wb"));
        if (!file) return std::unexpected(CspError::io(part.string(), vyre::platform::os_error_text(errno)));
    }
    if (!hand_on()) {
        if (cancelled) {
            discard();
            return std::unexpected(CspError::cancelled());
        }
        return std::unexpected(*failure);
    }
    if (std::fflush(file.get()) != 0) return std::unexpected(CspError::io(part.string(), vyre::platform::os_error_text(errno)));
    if (std::fclose(file.release()) != 0) return std::unexpected(CspError::io(part.string(), vyre::platform::os_error_text(errno)));
    if (expected_size != 0 && received != expected_size) {
        std::error_code ec;
        fs::remove(part, ec);
        return std::unexpected(CspError::damaged());
    }
    std::error_code ec;
    fs::rename(part, destination, ec);
    if (ec) return std::unexpected(CspError::io(destination.string(), vyre::platform::os_error_text(ec)));
    return {};
}

std::expected<CspZip, CspError> open_csp_zip(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(CspError::io(path.string(), vyre::platform::os_error_text(errno)));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return std::unexpected(CspError::io(path.string(), vyre::platform::os_error_text(err)));
    }
    FdSource src(fd, static_cast<std::uint64_t>(st.st_size));
    auto dir = read_zip_directory(src);
    if (!dir) {
        ::close(fd);
        return std::unexpected(CspError::damaged());
    }
    return CspZip(path, fd, static_cast<std::uint64_t>(st.st_size), std::move(*dir));
}

CspZip::CspZip(fs::path path, int fd, std::uint64_t size, ZipDirectory directory)
    : path_(std::move(path)), fd_(fd), size_(size), directory_(std::move(directory)) {}
CspZip::CspZip(CspZip&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), size_(other.size_), directory_(std::move(other.directory_)) {}
CspZip::~CspZip() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<void, CspError> CspZip::read_entry(std::size_t index, const std::function<bool(std::string_view)>& sink) const {
    if (index >= directory_.entries.size()) return std::unexpected(CspError::damaged());
    const ZipEntryRecord& e = directory_.entries[index];
    if (e.encrypted() || (e.method != 0 && e.method != 8)) return std::unexpected(CspError::damaged());
    FdSource src(fd_, size_);
    auto offset = zip_data_offset(src, directory_, e);
    if (!offset) return std::unexpected(CspError::damaged());
    constexpr std::size_t kIn = 64 * 1024, kOut = 64 * 1024;
    std::string in(kIn, '\0'), out(kOut, '\0');
    std::uint64_t pos = *offset, left = e.compressed_size, produced = 0;
    uLong crc = crc32(0, nullptr, 0);
    auto give = [&](const char* p, std::size_t n) {
        crc = crc32(crc, reinterpret_cast<const Bytef*>(p), static_cast<uInt>(n));
        produced += n;
        return sink(std::string_view(p, n));
    };
    if (e.method == 0) {
        while (left > 0) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kIn));
            if (!src.read_exact(pos, in.data(), want)) return std::unexpected(CspError::damaged());
            pos += want;
            left -= want;
            if (!give(in.data(), want)) return std::unexpected(CspError::damaged());
        }
    } else {
        z_stream z{};
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::unexpected(CspError::damaged());
        struct End {
            z_stream* z;
            ~End() { inflateEnd(z); }
        } end{&z};
        int r = Z_OK;
        while (r != Z_STREAM_END) {
            if (z.avail_in == 0) {
                if (left == 0) return std::unexpected(CspError::damaged());
                const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kIn));
                if (!src.read_exact(pos, in.data(), want)) return std::unexpected(CspError::damaged());
                pos += want;
                left -= want;
                z.next_in = reinterpret_cast<Bytef*>(in.data());
                z.avail_in = static_cast<uInt>(want);
            }
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = static_cast<uInt>(kOut);
            r = inflate(&z, Z_NO_FLUSH);
            if (r != Z_OK && r != Z_STREAM_END) return std::unexpected(CspError::damaged());
            const std::size_t n = kOut - z.avail_out;
            if (n > 0 && !give(out.data(), n)) return std::unexpected(CspError::damaged());
        }
    }
    if (produced != e.uncompressed_size || static_cast<std::uint32_t>(crc) != e.crc32) return std::unexpected(CspError::damaged());
    return {};
}

} // namespace ac::install::csp
