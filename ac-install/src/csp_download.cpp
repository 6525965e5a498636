/*
 * Streams an archive from the CSP server into a partial file beside its destination, renames it
 * into place once the transfer has ended well, and later opens such a zip to hand out its entries
 * piece by piece. The stream handlers share local state (the open file, the bytes received, the
 * reason for a stop), and the code after the request reads that state to choose the error and to
 * decide whether the partial file is removed or kept. Reading starts with open_csp_zip, which
 * loads the directory once; read_entry then checks each entry's data against the size and CRC-32
 * recorded there.
 */
#include "ac/install/csp/download.hpp"
#include "fs_helpers.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include <zlib.h>

#include "ac/install/byte_source.hpp"
#include "vyre/platform/fs.hpp"

namespace fs = std::filesystem;
namespace http = vyre::platform::http;
namespace platform = vyre::platform;

namespace ac::install::csp {

namespace {

constexpr std::size_t kWriteBuffer = 8192;

// The partial file, written through an 8 KiB buffer.
struct PartFile {
    platform::File file;
    std::string buffer;
    // File offset where the first buffered byte belongs. It moves on only after a successful
    // write, so a failed flush leaves both the offset and the buffer as they were.
    std::uint64_t at = 0;

    // Keeps the bytes in order while the buffer stays within its limit. With 8000 bytes buffered,
    // a piece of 300 would make 8300, over 8192, so the 8000 are written first and the 300 start a
    // new buffer.
    std::error_code write(std::string_view bytes) {
        if (buffer.size() + bytes.size() > kWriteBuffer)
            if (auto e = flush()) return e;
        // A piece this large skips the buffer. The buffer is empty here, because the test above
        // has flushed whatever it held, so nothing older can end up behind this piece.
        if (bytes.size() >= kWriteBuffer) {
            if (auto e = file.write_at(at, bytes.data(), bytes.size())) return e;
            at += bytes.size();
            return {};
        }
        buffer.append(bytes);
        return {};
    }
    // Must be called before the file is closed: PartFile has no destructor that would write out
    // the tail still in the buffer.
    std::error_code flush() {
        if (buffer.empty()) return {};
        if (auto e = file.write_at(at, buffer.data(), buffer.size())) return e;
        at += buffer.size();
        buffer.clear();
        return {};
    }
};

} // namespace

// Swaps the last extension, so `csp-1.2.zip` gives `csp-1.2.part` in the same folder, which lets
// the finished file be moved into place by a rename.
fs::path partial_download_path(const fs::path& destination) {
    fs::path p = destination;
    p.replace_extension("part");
    return p;
}

// An expected_size of 0 means the size is unknown and turns both size checks off. The values
// already and total serve the progress report alone: with a 100-byte archive before this 40-byte
// one, the first 10 bytes are shown as 110 of 140.
std::expected<void, CspError> download_with_progress(const std::string& url, const fs::path& destination,
                                                     std::uint64_t expected_size, std::uint64_t already, std::uint64_t total,
                                                     const CspProgressFn& progress, const std::atomic<bool>& cancel) {
    const fs::path part = partial_download_path(destination);
    std::optional<PartFile> file;
    std::uint64_t received = 0; // bytes of this archive so far
    std::optional<CspError> failure;
    bool cancelled = false;
    auto io = [&](const fs::path& p, const std::error_code& e) { return CspError::io(text_of(p), platform::os_error_text(e)); };

    http::StreamHandlers h;
    h.on_head = [&](const http::ResponseHead& head) {
        // The status is tested before the partial file is created, so an error page is not saved
        // as an archive.
        if (head.status >= 400) {
            std::string s = "http status: " + std::to_string(head.status);
            auto reason = http::canonical_reason(head.status);
            std::string r = reason.empty() ? head.reason : std::string(reason);
            if (!r.empty()) s += " " + r;
            failure = CspError::unreachable(s);
            return false;
        }
        auto f = platform::File::create(part);
        if (!f) {
            failure = io(part, f.error());
            return false;
        }
        file.emplace(PartFile{std::move(*f), {}, 0});
        // Tested after the file is stored in `file`, so that the cancel path below finds it open,
        // closes it and removes it.
        if (cancel.load()) {
            cancelled = true;
            return false;
        }
        return true;
    };
    // Every piece that arrives is written and reported at once: on a slow link the player sees the
    // download move (and can cancel it) from its first bytes.
    h.on_data = [&](std::string_view piece) {
        received += piece.size();
        // Stops as soon as the body outgrows the announced size instead of writing the surplus to
        // disk. A body that is too short can be noticed only at the end.
        if (expected_size != 0 && received > expected_size) {
            failure = CspError::damaged();
            return false;
        }
        if (auto e = file->write(piece)) {
            failure = io(part, e);
            return false;
        }
        if (progress) progress({"download", already + received, total, {}});
        if (cancel.load()) {
            cancelled = true;
            return false;
        }
        return true;
    };
    // A cancel is also seen while the body stands still between pieces.
    h.on_progress = [&](std::uint64_t, std::optional<std::uint64_t>) {
        // Without a file the head has not been accepted yet; a cancel made that early is picked up
        // by on_head.
        if (file && cancel.load()) {
            cancelled = true;
            return false;
        }
        return true;
    };

    auto res = http::get_stream(csp_http_agent(url), h);
    // This kind is set by on_head before a file exists, so there is nothing to clean up. The
    // handlers' own reasons are looked at before `res`, so a stop they asked for is not reported
    // as a broken connection.
    if (failure && failure->kind == CspErrorKind::Unreachable) return std::unexpected(*failure);
    auto discard = [&] {
        if (file) {
            (void)file->flush();
            (void)file->file.close();
        }
        // Lets go of the file object before the removal, since Windows may refuse to delete a file
        // that is still open.
        file.reset();
        (void)platform::remove_file(part);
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
            (void)file->flush();
            (void)file->file.close();
        }
        return std::unexpected(CspError::unreachable(res.error().message));
    }
    if (!file) {
        // No body and no head handed on: still an empty file.
        auto f = platform::File::create(part);
        if (!f) return std::unexpected(io(part, f.error()));
        file.emplace(PartFile{std::move(*f), {}, 0});
    }
    // Flush, close, size check and rename depend on this order: the tail has to reach the file
    // before it is closed, and the file has to be closed before it is removed or renamed.
    if (auto e = file->flush()) return std::unexpected(io(part, e));
    if (auto e = file->file.close()) return std::unexpected(io(part, e));
    if (expected_size != 0 && received != expected_size) {
        (void)platform::remove_file(part);
        return std::unexpected(CspError::damaged());
    }
    // The destination name appears only now. run_csp_install relies on this when it reuses an
    // archive found under that name after comparing nothing but its size.
    if (auto e = platform::rename_replacing(part, destination)) return std::unexpected(io(destination, e));
    return {};
}

std::expected<CspZip, CspError> open_csp_zip(const fs::path& path) {
    auto file = platform::File::open_read(path);
    if (!file) return std::unexpected(CspError::io(text_of(path), platform::os_error_text(file.error())));
    auto size = file->size();
    if (!size) return std::unexpected(CspError::io(text_of(path), platform::os_error_text(size.error())));
    auto dir = read_zip_directory(FileSource(*file, *size));
    if (!dir) return std::unexpected(CspError::damaged());
    return CspZip(path, std::move(*file), *size, std::move(*dir));
}

CspZip::CspZip(fs::path path, platform::File file, std::uint64_t size, ZipDirectory directory)
    : path_(std::move(path)), file_(std::move(file)), size_(size), directory_(std::move(directory)) {}

// The sink receives data before the CRC is known, so a caller must treat what it got as
// provisional until this returns success, as replace_loader does by deleting its new file on
// failure. A sink that returns false also ends in Damaged; a caller that needs the real cause has
// to record it itself.
std::expected<void, CspError> CspZip::read_entry(std::size_t index, const std::function<bool(std::string_view)>& sink) const {
    if (index >= directory_.entries.size()) return std::unexpected(CspError::damaged());
    const ZipEntryRecord& e = directory_.entries[index];
    // Method 0 is stored data and 8 is deflate; no other method is unpacked here.
    if (e.encrypted() || (e.method != 0 && e.method != 8)) return std::unexpected(CspError::damaged());
    FileSource src(file_, size_);
    auto offset = zip_data_offset(src, directory_, e);
    if (!offset) return std::unexpected(CspError::damaged());
    constexpr std::size_t kIn = 64 * 1024, kOut = 64 * 1024;
    std::string in(kIn, '\0'), out(kOut, '\0');
    std::uint64_t pos = *offset, left = e.compressed_size, produced = 0;
    uLong crc = crc32(0, nullptr, 0);
    auto give = [&](const char* p, std::size_t n) {
        crc = crc32(crc, reinterpret_cast<const Bytef*>(p), static_cast<uInt>(n));
        produced += n;
        // Checked as the data comes: an entry never hands on more than it declared.
        if (produced > e.uncompressed_size) return false;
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
        // Negative window bits select raw deflate: zip entries carry no zlib header or trailer, so
        // the checksum has to be computed in `give`.
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::unexpected(CspError::damaged());
        // Frees the inflate state on every way out of this block, including the early error
        // returns.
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
    // Catches entries that end short as well as altered content. An empty entry passes with a size
    // and CRC of 0 without the sink being called.
    if (produced != e.uncompressed_size || static_cast<std::uint32_t>(crc) != e.crc32) return std::unexpected(CspError::damaged());
    return {};
}

} // namespace ac::install::csp
