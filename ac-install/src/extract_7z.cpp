// 7z through libarchive's reader. libarchive visits entries in header order; entries without data
// (folders, empty files) are kept back and visited after all entries with data, so the visit goes
// block by block and then through the entries that belong to no block.
#include <archive.h>
#include <archive_entry.h>
#include <cstring>
#include <optional>

#include "ac/install/extract.hpp"
#include "fs_helpers.hpp"
#include "extract_internal.hpp"
#include "output.hpp"
#include "text_codec.hpp"
#include "vyre/platform/fs.hpp"
#include "vyre/platform/locale.hpp"

namespace fs = std::filesystem;

namespace ac::install::detail {

namespace {

// A failure of the 7z path, rendered as its kind and details: `Other("...")`, `Io(..., "...")`.
struct SevenZipError {
    std::string kind;
    std::string details; // already rendered, without the parentheses

    std::string text() const { return details.empty() ? kind : kind + "(" + details + ")"; }
};

std::string quote_text(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

SevenZipError other(std::string_view text) { return {"Other", quote_text(text)}; }
SevenZipError io_kind(const std::error_code& ec, std::string_view path) {
    return {"Io", vyre::platform::os_error_text(ec) + ", " + quote_text(path)};
}

std::string codec_name(unsigned long id) {
    switch (id) {
    case 0x040108: return "Deflate";
    case 0x040109: return "Deflate64";
    case 0x04F71101: return "zstd";
    case 0x04F71102: return "Brotli";
    case 0x04F71104: return "LZ4";
    case 0x04F71105: return "LZ5";
    case 0x04F71106: return "Lizard";
    case 0x0A: return "ARM64";
    case 0x0B: return "RISCV";
    case 0x03030501: return "ARM";
    case 0x03030701: return "ARMT";
    case 0x03030401: return "IA64";
    case 0x03030205: return "PPC";
    case 0x03030805: return "SPARC";
    case 0x06F10701: return "AES";
    default: {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%lx", id);
        return buf;
    }
    }
}

// Sorts libarchive's texts into the reader's kinds.
SevenZipError from_libarchive(const std::string& text) {
    auto has = [&](const char* s) { return text.find(s) != std::string::npos; };
    if (has("encrypted") || has("Passphrase") || has("passphrase")) return {"PasswordRequired", {}};
    for (const char* prefix : {"Unknown codec ID: ", "Unexpected codec ID: "}) {
        if (text.starts_with(prefix)) {
            const unsigned long id = std::strtoul(text.c_str() + std::strlen(prefix), nullptr, 16);
            return {"UnsupportedCompressionMethod", quote_text(codec_name(id))};
        }
    }
    if (has("CRC")) return {"ChecksumVerificationFailed", {}};
    if (has("Unrecognized archive format")) return {"BadSignature", {}};
    return other(text);
}

struct Context {
    std::uint64_t counter = 0;
    ExtractJob* job = nullptr;
    // Declared sizes so far, against the space that was free at the start.
    std::uint64_t declared = 0;
    std::optional<std::uint64_t> free_at_start;
    std::optional<InstallError> refused; // the space or the cancel that stopped the visit
};

struct Entry {
    std::string name;
    bool folder = false;
    std::uint64_t size = 0;
    bool link = false;
    std::string link_text;
    std::optional<vyre::platform::FileTime> atime, mtime, birthtime;
};

// The name as an entry path: "." parts pass, plain parts go on, anything that leaves the root
// (a drive or device prefix, a root separator, "..") stops the extraction.
bool leaves_root(std::string name) {
    for (char& c : name)
        if (c == '\\') c = '/';
    if (name.starts_with('/')) return true;
    if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') return true;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0) return true;
        start = end + 1;
    }
    return false;
}

// `extract_entry`: one entry, with `ar` positioned at its data (or null for kept-back entries
// without data).
std::expected<void, SevenZipError> extract_entry(Context& ctx, const Entry& e, archive* ar) {
    ExtractJob& job = *ctx.job;
    if (leaves_root(e.name)) return std::unexpected(other("unsafe entry path escapes destination: " + e.name));
    ++ctx.counter;
    if (ctx.counter % 16 == 0) job.progress({"extract", {}, ctx.counter, 0});
    auto target = entry_destination(job.destination, e.name);
    if (!target) return {};
    if (e.folder) {
        auto info = vyre::platform::path_info(*target, false);
        if (info && info->kind != vyre::platform::PathKind::missing) return {};
        if (auto ec = make_dirs(*target)) {
            if (vyre::platform::is_name_too_long(ec)) {
                job.report.skipped.push_back(e.name);
                return {};
            }
            return std::unexpected(io_kind(ec, text_of(*target)));
        }
        return {};
    }
    // The sizes an archive declares are added up as its entries come: one that would not fit on
    // the disk any more stops the extraction before its data is written.
    ctx.declared = add_saturating(ctx.declared, e.size);
    if (ctx.free_at_start && ctx.declared > *ctx.free_at_start) {
        ctx.refused = check_room(job, ctx.declared);
        if (ctx.refused) return std::unexpected(other("no room"));
    }
    const fs::path parent = target->parent_path();
    if (!parent.empty()) {
        auto info = vyre::platform::path_info(parent, true);
        if (!info || info->kind == vyre::platform::PathKind::missing) (void)make_dirs(parent); // a failure shows at the file itself
    }
    auto out = vyre::platform::File::create(*target);
    if (!out) {
        if (vyre::platform::is_name_too_long(out.error())) {
            job.report.skipped.push_back(e.name);
            return {};
        }
        return std::unexpected(io_kind(out.error(), text_of(*target)));
    }
    if (e.link) {
        // A link is never made: the file holds the link's target text.
        if (auto ec = out->write_at(0, e.link_text.data(), e.link_text.size())) return std::unexpected(io_kind(ec, text_of(*target)));
    } else if (e.size != 0 && ar) {
        for (;;) {
            if (cancelled(job.cancel)) {
                ctx.refused = InstallError::cancelled();
                return std::unexpected(other("cancelled"));
            }
            const void* block = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            int r = archive_read_data_block(ar, &block, &size, &offset);
            if (r == ARCHIVE_EOF) break;
            if (r != ARCHIVE_OK) {
                const char* s = archive_error_string(ar);
                return std::unexpected(from_libarchive(s ? s : "Decompression failed"));
            }
            const std::uint64_t end = std::uint64_t(offset) + size;
            if (end < std::uint64_t(offset) || end > e.size) return std::unexpected(other(text_of(*target) + ": " + kLargerThanDeclared));
            if (auto ec = out->write_at(std::uint64_t(offset), block, size)) return std::unexpected(io_kind(ec, text_of(*target)));
        }
    } else {
        return {}; // an empty file keeps the time of extraction
    }
    (void)out->set_times(e.atime, e.mtime, e.birthtime);
    (void)out->close();
    return {};
}

Entry entry_of(archive_entry* ae) {
    Entry e;
    e.name = entry_pathname(ae);
    const auto type = archive_entry_filetype(ae);
    e.folder = type == AE_IFDIR;
    e.size = archive_entry_size_is_set(ae) ? std::uint64_t(archive_entry_size(ae)) : 0;
    if (type == AE_IFLNK) {
        e.link = true;
        e.link_text = entry_symlink(ae);
    }
    auto time_of = [](la_int64_t secs, long nsec) {
        return vyre::platform::FileTime{static_cast<std::int64_t>(secs), static_cast<std::uint32_t>(nsec)};
    };
    if (archive_entry_atime_is_set(ae)) e.atime = time_of(archive_entry_atime(ae), archive_entry_atime_nsec(ae));
    if (archive_entry_mtime_is_set(ae)) e.mtime = time_of(archive_entry_mtime(ae), archive_entry_mtime_nsec(ae));
    if (archive_entry_birthtime_is_set(ae)) e.birthtime = time_of(archive_entry_birthtime(ae), archive_entry_birthtime_nsec(ae));
    return e;
}

std::expected<void, SevenZipError> visit(Context& ctx) {
    ExtractJob& job = *ctx.job;
    if (!job.file.is_open()) {
        auto again = vyre::platform::File::open_read(job.source);
        if (!again) return std::unexpected(io_kind(again.error(), text_of(job.source)));
        job.file = std::move(*again);
    }
    if (auto free = vyre::platform::free_space(job.destination)) ctx.free_at_start = *free;

    vyre::platform::ThreadUtf8Locale utf8;
    // The volumes outlive the reader, which still calls on them while it is freed.
    ArchiveVolumes volumes({job.source}, std::move(job.file));
    ArchiveHandle ar;
    archive_read_support_format_7zip(ar.a);
    if (volumes.open(ar.a) != ARCHIVE_OK) return std::unexpected(from_libarchive(ar.error()));
    std::vector<Entry> without_data;
    for (;;) {
        if (cancelled(job.cancel)) {
            ctx.refused = InstallError::cancelled();
            return std::unexpected(other("cancelled"));
        }
        archive_entry* ae = nullptr;
        int r = archive_read_next_header(ar.a, &ae);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return std::unexpected(from_libarchive(ar.error()));
        Entry e = entry_of(ae);
        if (archive_entry_is_data_encrypted(ae)) return std::unexpected(SevenZipError{"PasswordRequired", {}});
        if (e.folder || (!e.link && e.size == 0)) {
            without_data.push_back(std::move(e));
            continue;
        }
        if (auto done = extract_entry(ctx, e, ar.a); !done) return done;
    }
    for (const Entry& e : without_data)
        if (auto done = extract_entry(ctx, e, nullptr); !done) return done;
    return {};
}

} // namespace

std::expected<void, InstallError> extract_7z(ExtractJob& job) {
    Context ctx;
    ctx.job = &job;
    auto done = visit(ctx);
    if (!done) {
        if (ctx.refused) return std::unexpected(*ctx.refused);
        if (done.error().kind == "PasswordRequired" || done.error().kind == "MaybeBadPassword")
            return std::unexpected(InstallError::password(job.name));
        return std::unexpected(password_rule(job.name, done.error().text()));
    }
    job.progress({"extract", {}, ctx.counter, ctx.counter});
    return {};
}

} // namespace ac::install::detail
