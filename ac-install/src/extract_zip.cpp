// Zip: our own reader of the central directory decides the entries, their order (central-directory
// order), names and encryption; libarchive only decompresses and verifies the data. It is fed one
// continuous stream of local headers that we write ourselves (the sizes and CRC of the central
// directory, no data descriptor, a placeholder name) each followed by the entry's stored bytes, for
// exactly the files that are written, in the order they are written.
#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cstring>
#include <optional>

#include "ac/install/extract.hpp"
#include "fs_helpers.hpp"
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
    std::string name;    // the entry's name as text
    std::uint64_t declared = 0; // File: the uncompressed size the directory gives
    std::string failure; // Fail: the reader's message
};

// The bytes an entry takes in the archive: its local header and its data.
struct Extent {
    std::uint64_t begin = 0, end = 0;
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

// Two entries whose bytes overlap: the way a small archive unpacks to gigabytes, every entry
// pointing at one huge compressed stream. No archive tool writes such a thing.
bool overlapping(std::vector<Extent> extents) {
    std::ranges::sort(extents, {}, &Extent::begin);
    for (std::size_t i = 1; i < extents.size(); ++i)
        if (extents[i].begin < extents[i - 1].end) return true;
    return false;
}

std::expected<void, InstallError> extract_zip(ExtractJob& job) {
    const std::string& name = job.name;
    auto size = job.file.size();
    if (!size) return std::unexpected(InstallError::io_error(name, size.error()));
    FileSource src(job.file, *size);

    auto dir = read_zip_directory(src);
    if (!dir) return std::unexpected(InstallError::message(name, dir.error()));
    const std::uint64_t n = dir->count;

    // What happens to each entry, up to the first that cannot be read.
    std::vector<Planned> plan;
    std::vector<Segment> segments;
    std::vector<Extent> extents;
    std::uint64_t declared_total = 0;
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
        extents.push_back({e.local_header_offset + dir->shift, add_saturating(*data_at, e.compressed_size)});
        auto safe = zip_safe_name(e.name);
        auto target = safe ? entry_destination(job.destination, *safe) : std::nullopt;
        if (target) {
            p.target = std::move(*target);
            p.name = e.name;
            if (e.name.ends_with('/') || e.name.ends_with('\\')) {
                p.step = Step::Folder;
            } else {
                p.step = Step::File;
                p.declared = e.uncompressed_size;
                declared_total = add_saturating(declared_total, e.uncompressed_size);
                segments.push_back({local_header_for(e), *data_at, e.compressed_size});
            }
        }
        plan.push_back(std::move(p));
    }
    if (overlapping(std::move(extents)))
        return std::unexpected(InstallError::message(
            name, "the archive's entries overlap, as in an archive made to fill the disk; nothing was unpacked"));
    if (auto full = check_room(job, declared_total)) return std::unexpected(*full);

    Feed feed;
    feed.src = &src;
    feed.segments = &segments;
    ArchiveHandle ar;
    archive_read_support_format_zip_streamable(ar.a);
    if (!segments.empty() && archive_read_open(ar.a, &feed, nullptr, feed_read, nullptr) != ARCHIVE_OK)
        return std::unexpected(InstallError::message(name, "invalid Zip archive: " + ar.error()));

    for (std::uint64_t i = 0; i < plan.size(); ++i) {
        if (cancelled(job.cancel)) return std::unexpected(InstallError::cancelled());
        const Planned& p = plan[i];
        switch (p.step) {
        case Step::Fail:
            return std::unexpected(password_rule(name, p.failure));
        case Step::Skip:
            continue;
        case Step::Folder:
            if (auto ec = make_dirs(p.target)) {
                if (vyre::platform::is_name_too_long(ec)) {
                    job.report.skipped.push_back(p.name);
                    continue;
                }
                return std::unexpected(InstallError::io_error(text_of(p.target), ec));
            }
            break;
        case Step::File: {
            // The entry is taken from the stream first, so that one left out keeps the rest in step.
            archive_entry* entry = nullptr;
            int r = archive_read_next_header(ar.a, &entry);
            if (r != ARCHIVE_OK) return std::unexpected(InstallError::io(text_of(p.target), data_failure_text(ar.error())));
            const fs::path parent = p.target.parent_path();
            std::error_code ec = parent.empty() ? std::error_code() : make_dirs(parent);
            if (ec && !vyre::platform::is_name_too_long(ec))
                return std::unexpected(InstallError::io_error(text_of(parent), ec));
            std::expected<vyre::platform::File, std::error_code> out = std::unexpected(ec);
            if (!ec) out = vyre::platform::File::create(p.target);
            if (!out) {
                if (vyre::platform::is_name_too_long(out.error())) {
                    job.report.skipped.push_back(p.name);
                    continue;
                }
                return std::unexpected(InstallError::io_error(text_of(p.target), out.error()));
            }
            for (;;) {
                if (cancelled(job.cancel)) return std::unexpected(InstallError::cancelled());
                const void* block = nullptr;
                std::size_t got = 0;
                la_int64_t offset = 0;
                r = archive_read_data_block(ar.a, &block, &got, &offset);
                if (r == ARCHIVE_EOF) break;
                if (r != ARCHIVE_OK)
                    return std::unexpected(InstallError::io(text_of(p.target), data_failure_text(ar.error())));
                // Checked while reading: an entry that lies about its size never fills the disk.
                const std::uint64_t end = std::uint64_t(offset) + got;
                if (end < std::uint64_t(offset) || end > p.declared)
                    return std::unexpected(InstallError::io(text_of(p.target), kLargerThanDeclared));
                if (auto werr = out->write_at(std::uint64_t(offset), block, got))
                    return std::unexpected(InstallError::io_error(text_of(p.target), werr));
            }
            if (auto cerr = out->close()) return std::unexpected(InstallError::io_error(text_of(p.target), cerr));
            break;
        }
        }
        if (i % 16 == 0) job.progress({"extract", {}, i, n});
    }
    job.progress({"extract", {}, n, n});
    return {};
}

} // namespace ac::install::detail
