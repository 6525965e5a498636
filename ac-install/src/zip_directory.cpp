/*
 * Reads a zip archive's central directory into entry records and finds where an entry's data
 * begins. Reading starts at the end of the source: the end record, or its zip64 form, gives the
 * directory's size and offset, and the entries are then parsed in sequence. The difference between
 * the directory's stored and real position is kept as a shift. zip_data_offset needs that shift,
 * so it must be given the directory the entry came from.
 */
#include "ac/install/zip_directory.hpp"

#include <algorithm>
#include <cstring>

#include "le.hpp"
#include "text_codec.hpp"
#include "vyre/platform/fs.hpp"

namespace ac::install {

namespace {

constexpr std::uint32_t kEocdSig = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
constexpr std::uint32_t kZip64EocdSig = 0x06064b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kLocalSig = 0x04034b50;

std::string invalid(const char* what) { return std::string("invalid Zip archive: ") + what; }

// An error code of 0 after a failed read means the data ended early, which is reported as a
// damaged archive and not as a system error.
std::string io_text(int err) {
    return err ? "i/o error: " + vyre::platform::os_error_text(err) : invalid("unexpected end of file");
}

} // namespace

std::expected<ZipDirectory, std::string> read_zip_directory(const ByteSource& src) {
    const std::uint64_t size = src.size();
    // 22 bytes is the end record without a comment, so nothing shorter can be a zip.
    if (size < 22) return std::unexpected(invalid("Could not find EOCD"));
    // The record sits in the last 22 + 65535 bytes (its comment may fill the rest).
    const std::uint64_t tail_len = std::min<std::uint64_t>(size, 22 + 0xFFFF);
    std::vector<unsigned char> tail(tail_len);
    int err = 0;
    if (!src.read_exact(size - tail_len, tail.data(), tail_len, &err)) return std::unexpected(io_text(err));
    std::int64_t at = -1;
    // Searching backwards from the last place the record could fit finds the signature nearest the
    // end.
    for (std::int64_t i = std::int64_t(tail_len) - 22; i >= 0; --i) {
        if (le32(&tail[std::size_t(i)]) == kEocdSig) {
            at = i;
            break;
        }
    }
    if (at < 0) return std::unexpected(invalid("Could not find EOCD"));
    const unsigned char* e = &tail[std::size_t(at)];
    const std::uint64_t eocd_pos = size - tail_len + std::uint64_t(at);
    std::uint64_t disk = le16(e + 4), cd_disk = le16(e + 6);
    std::uint64_t on_disk = le16(e + 8), count = le16(e + 10);
    std::uint64_t cd_size = le32(e + 12), cd_off = le32(e + 16);
    // With zip64 this moves to the start of the zip64 record, which then follows the directory.
    std::uint64_t cd_end = eocd_pos; // where the central directory should end

    // The zip64 locator sits right before the record.
    if (eocd_pos >= 20) {
        unsigned char loc[20];
        if (!src.read_exact(eocd_pos - 20, loc, 20, &err)) return std::unexpected(io_text(err));
        if (le32(loc) == kZip64LocatorSig) {
            const std::uint64_t z_off = le64(loc + 8);
            // The record may be shifted like the rest of the archive: it ends at the locator.
            std::uint64_t z_pos = z_off;
            unsigned char z[56];
            // The stored offset is tried first. It misses when bytes were put in front of the
            // archive, and then the 56 bytes just before the locator are tried. These reads pass
            // no error pointer because a failure here just means "not found".
            bool found = z_pos + 56 <= size && src.read_exact(z_pos, z, 56) && le32(z) == kZip64EocdSig;
            if (!found && eocd_pos >= 20 + 56) {
                z_pos = eocd_pos - 20 - 56;
                found = src.read_exact(z_pos, z, 56) && le32(z) == kZip64EocdSig;
            }
            if (!found) return std::unexpected(invalid("Could not find ZIP64 EOCD"));
            // The zip64 values replace those of the short record, whose fields may hold all ones
            // as placeholders.
            disk = le32(z + 16);
            cd_disk = le32(z + 20);
            on_disk = le64(z + 24);
            count = le64(z + 32);
            cd_size = le64(z + 40);
            cd_off = le64(z + 48);
            cd_end = z_pos;
        }
    }
    if (disk != 0 || cd_disk != 0 || on_disk != count)
        return std::unexpected("unsupported Zip archive: Support for multi-disk files is not implemented");
    // Also keeps the subtraction for cd_pos below from wrapping.
    if (cd_size > cd_end) return std::unexpected(invalid("Invalid central directory size or offset"));
    // Every entry takes at least 46 bytes of the directory.
    if (count > cd_size / 46) return std::unexpected(invalid("Invalid number of files in the central directory"));

    ZipDirectory dir;
    dir.count = count;
    // Bytes in front of the archive shift every stored offset by the same amount.
    const std::uint64_t cd_pos = cd_end - cd_size;
    if (cd_pos < cd_off) return std::unexpected(invalid("Invalid central directory size or offset"));
    dir.shift = cd_pos - cd_off;

    std::vector<unsigned char> cd(cd_size);
    if (cd_size && !src.read_exact(cd_pos, cd.data(), cd_size, &err)) return std::unexpected(io_text(err));
    // count was limited by cd_size / 46 above, so a forged count cannot ask for more records than
    // the directory has room for.
    dir.entries.reserve(count);
    std::size_t p = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        // The fixed 46 bytes must fit before any field is read; the variable part is tested
        // separately once its lengths are known.
        if (p + 46 > cd.size() || le32(&cd[p]) != kCentralSig)
            return std::unexpected(invalid("Invalid Central Directory header"));
        const unsigned char* h = &cd[p];
        ZipEntryRecord r;
        r.version_needed = le16(h + 6);
        r.flags = le16(h + 8);
        r.method = le16(h + 10);
        r.mod_time = le16(h + 12);
        r.mod_date = le16(h + 14);
        r.crc32 = le32(h + 16);
        r.compressed_size = le32(h + 20);
        r.uncompressed_size = le32(h + 24);
        const std::size_t name_len = le16(h + 28), extra_len = le16(h + 30), comment_len = le16(h + 32);
        r.external_attributes = le32(h + 38);
        r.local_header_offset = le32(h + 42);
        if (p + 46 + name_len + extra_len + comment_len > cd.size())
            return std::unexpected(invalid("Invalid Central Directory header"));
        std::string_view raw(reinterpret_cast<const char*>(h + 46), name_len);
        // Flag bit 11 marks a UTF-8 name; other names are decoded as code page 437. The undecoded
        // bytes are kept in raw_name.
        r.name = (r.flags & 0x0800) ? utf8_lossy(raw) : cp437_to_utf8(raw);
        r.raw_name.assign(raw);
        // The zip64 extra field holds the fields whose 32-bit value is all ones, in this order.
        const unsigned char* x = h + 46 + name_len;
        std::size_t xp = 0;
        while (xp + 4 <= extra_len) {
            const std::uint16_t id = le16(x + xp), len = le16(x + xp + 2);
            // A field that runs past the extra area ends the search without rejecting the entry;
            // the sizes and offset keep the values they have so far.
            if (xp + 4 + len > extra_len) break;
            if (id == 0x0001) {
                const unsigned char* f = x + xp + 4;
                std::size_t fp = 0;
                // A field that isn't all ones is left alone and uses up no bytes. If the offset
                // alone is all ones, the first eight bytes of the extra field belong to it.
                auto take = [&](std::uint64_t& field) {
                    if (field != 0xFFFFFFFF) return true;
                    if (fp + 8 > len) return false;
                    field = le64(f + fp);
                    fp += 8;
                    return true;
                };
                if (!take(r.uncompressed_size) || !take(r.compressed_size) || !take(r.local_header_offset))
                    return std::unexpected(invalid("Invalid zip64 extra field"));
            }
            xp += 4 + std::size_t(len);
        }
        dir.entries.push_back(std::move(r));
        p += 46 + name_len + extra_len + comment_len;
    }
    return dir;
}

std::expected<std::uint64_t, std::string> zip_data_offset(const ByteSource& src, const ZipDirectory& dir,
                                                          const ZipEntryRecord& entry, std::uint16_t* local_flags) {
    unsigned char h[30];
    const std::uint64_t pos = entry.local_header_offset + dir.shift;
    // An unsigned sum smaller than one of its parts has wrapped around.
    if (pos < entry.local_header_offset) return std::unexpected(invalid("Invalid local file header"));
    int err = 0;
    if (!src.read_exact(pos, h, 30, &err)) {
        if (err) return std::unexpected(io_text(err));
        return std::unexpected(invalid("Invalid local file header"));
    }
    if (le32(h) != kLocalSig) return std::unexpected(invalid("Invalid local file header"));
    if (local_flags) *local_flags = le16(h + 6);
    // The name and extra lengths come from the local header, since its extra field may differ in
    // length from the one in the central directory.
    return pos + 30 + le16(h + 26) + le16(h + 28);
}

// Gives a readable name even for methods that zip_method_supported refuses; an unknown number such
// as 42 becomes "method 42".
std::string zip_method_name(std::uint16_t method) {
    switch (method) {
    case 0: return "Stored";
    case 1: return "Shrink";
    case 2: case 3: case 4: case 5: return "Reduce";
    case 6: return "Implode";
    case 8: return "Deflated";
    case 9: return "Deflate64";
    case 10: return "PKWARE DCL Implode";
    case 12: return "Bzip2";
    case 14: return "LZMA";
    case 18: return "IBM TERSE";
    case 19: return "IBM LZ77";
    case 93: return "Zstd";
    case 95: return "XZ";
    case 96: return "JPEG";
    case 97: return "WavPack";
    case 98: return "PPMd";
    case 99: return "AES";
    default: return "method " + std::to_string(method);
    }
}

// Narrower than the name table: Deflate64 (9), for instance, has a name but is refused.
bool zip_method_supported(std::uint16_t method) {
    return method == 0 || method == 8 || method == 12 || method == 14 || method == 93 || method == 95 || method == 98;
}

} // namespace ac::install
