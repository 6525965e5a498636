// 7z through libarchive's reader. libarchive visits entries in header order; entries without data
// (folders, empty files) are kept back and visited after all entries with data, so the visit goes
// block by block and then through the entries that belong to no block.
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ac/install/extract.hpp"
#include "extract_internal.hpp"
#include "output.hpp"
#include "text_codec.hpp"
#include "vyre/platform/fs.hpp"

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
SevenZipError io_kind(int err, std::string_view path) {
    return {"Io", vyre::platform::os_error_text(err) + ", " + quote_text(path)};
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
    const ProgressFn* progress = nullptr;
    fs::path destination;
};

struct Entry {
    std::string name;
    bool folder = false;
    std::uint64_t size = 0;
    bool link = false;
    std::string link_text;
    bool has_atime = false, has_mtime = false;
    timespec atime{}, mtime{};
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
    if (leaves_root(e.name)) return std::unexpected(other("unsafe entry path escapes destination: " + e.name));
    ++ctx.counter;
    if (ctx.counter % 16 == 0) (*ctx.progress)({"extract", {}, ctx.counter, 0});
    auto target = entry_destination(ctx.destination, e.name);
    if (!target) return {};
    if (e.folder) {
        std::error_code ec;
        if (fs::symlink_status(*target, ec).type() != fs::file_type::not_found && !ec) return {};
        if (int err = make_dirs(*target)) return std::unexpected(io_kind(err, target->string()));
        return {};
    }
    const fs::path parent = target->parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        if (!fs::exists(parent, ec)) (void)make_dirs(parent); // a failure shows at the file itself
    }
    Fd out(open_for_write(*target));
    if (out.fd < 0) return std::unexpected(io_kind(-out.fd, target->string()));
    if (e.link) {
        // A link is never made: the file holds the link's target text.
        if (int err = write_all_at(out.fd, e.link_text.data(), e.link_text.size(), 0))
            return std::unexpected(io_kind(err, target->string()));
    } else if (e.size != 0 && ar) {
        for (;;) {
            const void* block = nullptr;
            std::size_t size = 0;
            la_int64_t offset = 0;
            int r = archive_read_data_block(ar, &block, &size, &offset);
            if (r == ARCHIVE_EOF) break;
            if (r != ARCHIVE_OK) {
                const char* s = archive_error_string(ar);
                return std::unexpected(from_libarchive(s ? s : "Decompression failed"));
            }
            if (int err = write_all_at(out.fd, block, size, std::uint64_t(offset)))
                return std::unexpected(io_kind(err, target->string()));
        }
    } else {
        return {}; // an empty file keeps the time of extraction
    }
    timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    if (e.has_atime) times[0] = e.atime;
    if (e.has_mtime) times[1] = e.mtime;
    (void)::futimens(out.fd, times); // the creation time cannot be set here
    (void)out.close_now();
    return {};
}

Entry entry_of(archive_entry* ae) {
    Entry e;
    const char* utf8 = archive_entry_pathname_utf8(ae);
    const char* mbs = archive_entry_pathname(ae);
    e.name = utf8 ? std::string(utf8) : mbs ? utf8_lossy(mbs) : std::string();
    const auto type = archive_entry_filetype(ae);
    e.folder = type == AE_IFDIR;
    e.size = archive_entry_size_is_set(ae) ? std::uint64_t(archive_entry_size(ae)) : 0;
    if (type == AE_IFLNK) {
        e.link = true;
        const char* t = archive_entry_symlink_utf8(ae);
        if (!t) t = archive_entry_symlink(ae);
        e.link_text = t ? t : "";
    }
    if (archive_entry_atime_is_set(ae)) {
        e.has_atime = true;
        e.atime = {archive_entry_atime(ae), archive_entry_atime_nsec(ae)};
    }
    if (archive_entry_mtime_is_set(ae)) {
        e.has_mtime = true;
        e.mtime = {archive_entry_mtime(ae), archive_entry_mtime_nsec(ae)};
    }
    return e;
}

std::expected<void, SevenZipError> visit(const fs::path& source, Context& ctx) {
    Fd file(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0) return std::unexpected(io_kind(errno, source.string()));
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return std::unexpected(io_kind(errno, source.string()));
    if (S_ISDIR(st.st_mode)) return std::unexpected(io_kind(EISDIR, source.string()));

    Utf8Locale utf8;
    ArchiveHandle ar;
    archive_read_support_format_7zip(ar.a);
    if (archive_read_open_fd(ar.a, file.fd, 128 * 1024) != ARCHIVE_OK) return std::unexpected(from_libarchive(ar.error()));
    std::vector<Entry> without_data;
    for (;;) {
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

std::expected<void, InstallError> extract_7z(const fs::path& source, const std::string& name,
                                             const fs::path& destination, const ProgressFn& progress) {
    Context ctx;
    ctx.progress = &progress;
    ctx.destination = destination;
    auto done = visit(source, ctx);
    if (!done) {
        if (done.error().kind == "PasswordRequired" || done.error().kind == "MaybeBadPassword")
            return std::unexpected(InstallError::password(name));
        return std::unexpected(password_rule(name, done.error().text()));
    }
    progress({"extract", {}, ctx.counter, ctx.counter});
    return {};
}

} // namespace ac::install::detail
