// Zip: our own reader of the central directory decides the entries, their order (central-directory
// order), names and encryption; libarchive only decompresses and verifies the data. It is fed one
// continuous stream of local headers that we write ourselves (the sizes and CRC of the central
// directory, no data descriptor, a placeholder name) each followed by the entry's stored bytes, for
// exactly the files that are written, in the order they are written.
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

#include "ac/install/extract.hpp"
#include "ac/install/zip_directory.hpp"
#include "extract_internal.hpp"
#include "output.hpp"
#include "vyre/platform/fs.hpp"

namespace fs = std::filesystem;

namespace ac::install::detail {

namespace {

struct Segment {
    std::string header;          // the local header libarchive reads
    std::uint64_t data_offset = 0;
    std::uint64_t data_size = 0;
};

enum class Step { Skip, Folder, File, Fail };

struct Planned {
    Step step = Step::Skip;
    fs::path target;
    std::string failure; // Fail: the reader's message
};

void put16(std::string& s, std::uint16_t v) {
    s += char(v & 0xFF);
    s += char(v >> 8);
}
void put32(std::string& s, std::uint32_t v) {
    put16(s, std::uint16_t(v & 0xFFFF));
    put16(s, std::uint16_t(v >> 16));
}
void put64(std::string& s, std::uint64_t v) {
    put32(s, std::uint32_t(v & 0xFFFFFFFF));
    put32(s, std::uint32_t(v >> 32));
}

std::string local_header_for(const ZipEntryRecord& e) {
    const bool zip64 = e.compressed_size >= 0xFFFFFFFF || e.uncompressed_size >= 0xFFFFFFFF;
    std::string h;
    h.reserve(30 + 1 + 20);
    put32(h, 0x04034b50);
    put16(h, zip64 ? std::uint16_t(45) : e.version_needed);
    // Only the method's own option bits (LZMA's end marker, deflate's level) are kept.
    put16(h, std::uint16_t(e.flags & 0x0006));
    put16(h, e.method);
    put16(h, e.mod_time);
    put16(h, e.mod_date);
    put32(h, e.crc32);
    put32(h, zip64 ? 0xFFFFFFFFu : std::uint32_t(e.compressed_size));
    put32(h, zip64 ? 0xFFFFFFFFu : std::uint32_t(e.uncompressed_size));
    put16(h, 1);
    put16(h, zip64 ? 20 : 0);
    h += 'f';
    if (zip64) {
        put16(h, 0x0001);
        put16(h, 16);
        put64(h, e.uncompressed_size);
        put64(h, e.compressed_size);
    }
    return h;
}

// The stream libarchive reads: the segments one after another.
struct Feed {
    const ByteSource* src = nullptr;
    const std::vector<Segment>* segments = nullptr;
    std::size_t index = 0;
    bool header_sent = false;
    std::uint64_t data_done = 0;
    bool ended = false;
    std::vector<char> buf = std::vector<char>(256 * 1024);
};

la_ssize_t feed_read(archive* a, void* data, const void** out) {
    auto* f = static_cast<Feed*>(data);
    if (f->ended || f->index >= f->segments->size()) return 0;
    const Segment& s = (*f->segments)[f->index];
    std::size_t used = 0;
    if (!f->header_sent) {
        std::memcpy(f->buf.data(), s.header.data(), s.header.size());
        used = s.header.size();
        f->header_sent = true;
    }
    const std::uint64_t left = s.data_size - f->data_done;
    const std::size_t want = std::size_t(std::min<std::uint64_t>(left, f->buf.size() - used));
    if (want > 0) {
        std::int64_t got = f->src->read_at(s.data_offset + f->data_done, f->buf.data() + used, want);
        if (got < 0) {
            archive_set_error(a, int(-got), "%s", vyre::platform::os_error_text(int(-got)).c_str());
            return -1;
        }
        used += std::size_t(got);
        f->data_done += std::uint64_t(got);
        if (std::size_t(got) < want) f->ended = true; // the archive is shorter than its directory says
    }
    if (f->data_done == s.data_size) {
        ++f->index;
        f->header_sent = false;
        f->data_done = 0;
    }
    *out = f->buf.data();
    return la_ssize_t(used);
}

std::string data_failure_text(const std::string& libarchive_text) {
    if (libarchive_text.find("CRC") != std::string::npos) return "Invalid checksum";
    return libarchive_text;
}

} // namespace

std::expected<void, InstallError> extract_zip(const fs::path& source, const std::string& name,
                                              const fs::path& destination, const ProgressFn& progress) {
    Fd file(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0) return std::unexpected(InstallError::io_errno(name, errno));
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return std::unexpected(InstallError::io_errno(name, errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(InstallError::io_errno(name, EISDIR));
    FdSource src(file.fd, std::uint64_t(st.st_size));

    auto dir = read_zip_directory(src);
    if (!dir) return std::unexpected(InstallError::message(name, dir.error()));
    const std::uint64_t n = dir->count;

    // What happens to each entry, up to the first that cannot be read.
    std::vector<Planned> plan;
    std::vector<Segment> segments;
    plan.reserve(dir->entries.size());
    for (const ZipEntryRecord& e : dir->entries) {
        Planned p;
        std::uint16_t local_flags = 0;
        auto data_at = zip_data_offset(src, *dir, e, &local_flags);
        if (!data_at) {
            p.step = Step::Fail;
            p.failure = data_at.error();
        } else if (e.encrypted() || (local_flags & 0x0001)) {
            p.step = Step::Fail;
            p.failure = "unsupported Zip archive: Password required to decrypt file";
        } else if (!zip_method_supported(e.method)) {
            p.step = Step::Fail;
            p.failure = "compression method not supported: " + zip_method_name(e.method);
        }
        if (p.step == Step::Fail) {
            plan.push_back(std::move(p));
            break;
        }
        auto safe = zip_safe_name(e.name);
        auto target = safe ? entry_destination(destination, *safe) : std::nullopt;
        if (target) {
            p.target = std::move(*target);
            if (e.name.ends_with('/') || e.name.ends_with('\\')) {
                p.step = Step::Folder;
            } else {
                p.step = Step::File;
                segments.push_back({local_header_for(e), *data_at, e.compressed_size});
            }
        }
        plan.push_back(std::move(p));
    }

    Feed feed;
    feed.src = &src;
    feed.segments = &segments;
    ArchiveHandle ar;
    archive_read_support_format_zip_streamable(ar.a);
    if (!segments.empty() && archive_read_open(ar.a, &feed, nullptr, feed_read, nullptr) != ARCHIVE_OK)
        return std::unexpected(InstallError::message(name, "invalid Zip archive: " + ar.error()));

    for (std::uint64_t i = 0; i < plan.size(); ++i) {
        const Planned& p = plan[i];
        switch (p.step) {
        case Step::Fail:
            return std::unexpected(password_rule(name, p.failure));
        case Step::Skip:
            continue;
        case Step::Folder:
            if (int err = make_dirs(p.target)) return std::unexpected(InstallError::io_errno(p.target.string(), err));
            break;
        case Step::File: {
            const fs::path parent = p.target.parent_path();
            if (!parent.empty())
                if (int err = make_dirs(parent)) return std::unexpected(InstallError::io_errno(parent.string(), err));
            Fd out(open_for_write(p.target));
            if (out.fd < 0) return std::unexpected(InstallError::io_errno(p.target.string(), -out.fd));
            archive_entry* entry = nullptr;
            int r = archive_read_next_header(ar.a, &entry);
            if (r != ARCHIVE_OK) return std::unexpected(InstallError::io(p.target.string(), data_failure_text(ar.error())));
            for (;;) {
                const void* block = nullptr;
                std::size_t size = 0;
                la_int64_t offset = 0;
                r = archive_read_data_block(ar.a, &block, &size, &offset);
                if (r == ARCHIVE_EOF) break;
                if (r != ARCHIVE_OK)
                    return std::unexpected(InstallError::io(p.target.string(), data_failure_text(ar.error())));
                if (int err = write_all_at(out.fd, block, size, std::uint64_t(offset)))
                    return std::unexpected(InstallError::io_errno(p.target.string(), err));
            }
            if (int err = out.close_now()) return std::unexpected(InstallError::io_errno(p.target.string(), err));
            break;
        }
        }
        if (i % 16 == 0) progress({"extract", {}, i, n});
    }
    progress({"extract", {}, n, n});
    return {};
}

} // namespace ac::install::detail
