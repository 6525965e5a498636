/*
 * Reads the headers of one RAR volume without unpacking anything. read_rar_volume finds the
 * signature, also behind a self-extracting program, and passes the position after it to the RAR 4
 * or RAR 5 reader. Each reader walks from block to block, steps over the packed data and adds an
 * entry to the volume for every file header. Trouble goes through fail, which ends the walk but
 * keeps the entries already found. Names of both formats end up as UTF-16, cut to one common
 * limit.
 */
#include "ac/install/rar_headers.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "le.hpp"
#include "text_codec.hpp"

namespace ac::install {

namespace {

// The two signatures share their first six bytes; the seventh tells the formats apart.
constexpr unsigned char kSig4[] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
constexpr unsigned char kSig5[] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
// 1 MiB: the whole signature must lie within this much of the file's start.
constexpr std::uint64_t kMaxSfxStub = 1 << 20;

std::u16string utf8_to_utf16(std::string_view s) {
    // Cleaning first leaves only complete sequences, so the loop below can take the length from
    // the lead byte and read the following bytes without a bounds check.
    const std::string clean = utf8_lossy(s);
    std::u16string out;
    for (std::size_t i = 0; i < clean.size();) {
        const auto c = static_cast<unsigned char>(clean[i]);
        char32_t cp;
        std::size_t len;
        if (c < 0x80) cp = c, len = 1;
        else if ((c & 0xE0) == 0xC0) cp = c & 0x1F, len = 2;
        else if ((c & 0xF0) == 0xE0) cp = c & 0x0F, len = 3;
        else cp = c & 0x07, len = 4;
        for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(clean[i + k]) & 0x3F);
        i += len;
        // Code points above 0xFFFF take two units: U+1F600 leaves 0xF600, which splits into 0xD83D
        // and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += char16_t(0xD800 + (cp >> 10));
            out += char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            out += char16_t(cp);
        }
    }
    return out;
}

// RAR 4 keeps a Unicode name after the plain one, packed against it.
std::u16string rar4_unicode_name(const unsigned char* name, std::size_t size) {
    // Without a zero byte there is no packed part and the whole field is UTF-8.
    const std::size_t plain_len = std::find(name, name + size, 0) - name;
    if (plain_len == size) return utf8_to_utf16(std::string_view(reinterpret_cast<const char*>(name), size));
    const unsigned char* enc = name + plain_len + 1;
    const std::size_t enc_size = size - plain_len - 1;
    std::u16string out;
    if (enc_size == 0) return out;
    // The first packed byte is the high byte shared by many of the characters. After it come flag
    // bytes, each with four 2-bit codes taken from the top, and each code is followed by its own
    // data. The bytes 04 40 1F give code 1 with 0x1F, so the character is 0x041F.
    const char16_t high = char16_t(enc[0] << 8);
    std::size_t pos = 1;
    unsigned flags = 0, flag_bits = 0;
    const std::size_t max_len = 1024;
    while (pos < enc_size && out.size() < max_len) {
        if (flag_bits == 0) {
            flags = enc[pos++];
            flag_bits = 8;
            if (pos > enc_size) break;
        }
        flag_bits -= 2;
        switch ((flags >> flag_bits) & 3) {
        case 0:
            // Data that ends in the middle of a code is not an error: the characters decoded so
            // far are the name.
            if (pos >= enc_size) return out;
            out += char16_t(enc[pos++]);
            break;
        case 1:
            if (pos >= enc_size) return out;
            out += char16_t(enc[pos++] | high);
            break;
        case 2:
            if (pos + 1 >= enc_size) return out;
            out += char16_t(enc[pos] | (enc[pos + 1] << 8));
            pos += 2;
            break;
        case 3: {
            if (pos >= enc_size) return out;
            // A run copied from the plain name at the position the output has reached. A length
            // byte of 0x03 copies five characters as they are; 0x83 also copies five, but adds the
            // correction to each low byte and sets the shared high byte.
            unsigned len = enc[pos++];
            if (len & 0x80) {
                if (pos >= enc_size) return out;
                const unsigned char correction = enc[pos++];
                // The run also stops at the end of the plain name, where the bytes of the packed
                // part begin.
                for (len = (len & 0x7F) + 2; len > 0 && out.size() < max_len && out.size() < plain_len; --len)
                    out += char16_t(((name[out.size()] + correction) & 0xFF) | high);
            } else {
                for (len += 2; len > 0 && out.size() < max_len && out.size() < plain_len; --len)
                    out += char16_t(name[out.size()]);
            }
            break;
        }
        }
    }
    return out;
}

// A name that cleaning leaves unchanged is valid UTF-8 and is taken as such; anything else is read
// as code page 437.
std::u16string plain_name(const unsigned char* p, std::size_t n) {
    std::string_view raw(reinterpret_cast<const char*>(p), n);
    if (utf8_lossy(raw) == raw) return utf8_to_utf16(raw);
    return utf8_to_utf16(cp437_to_utf8(raw));
}

// Both readers pass their names through here, so no name holds a NUL or more than 1024 units.
std::u16string cut_name(std::u16string s) {
    if (auto z = s.find(u'\0'); z != std::u16string::npos) s.resize(z);
    if (s.size() > 1024) s.resize(1024);
    return s;
}

// Gives the position just after the signature, where the first block starts, or -1.
std::int64_t find_signature(const ByteSource& src, int* format) {
    unsigned char head[8] = {};
    // The second read serves a file of exactly seven bytes, for which the first one fails.
    if (src.read_exact(0, head, 8) || src.read_exact(0, head, 7)) {
        // The buffer starts as zeros and this signature ends in a zero, so a 7-byte file could
        // match it; the size test rules that out.
        if (std::memcmp(head, kSig5, 8) == 0 && src.size() >= 8) return *format = 5, 8;
        if (std::memcmp(head, kSig4, 7) == 0) return *format = 4, 7;
    }
    // A self-extracting archive: the signature follows the program.
    std::vector<unsigned char> buf(std::size_t(std::min<std::uint64_t>(src.size(), kMaxSfxStub)));
    if (buf.empty() || !src.read_exact(0, buf.data(), buf.size())) return -1;
    // Position 0 was tested above. The first match wins, and the byte after the six common ones
    // decides the format.
    for (std::size_t i = 1; i + 7 <= buf.size(); ++i) {
        if (buf[i] != 'R' || std::memcmp(&buf[i], kSig4, 6) != 0) continue;
        if (buf[i + 6] == 0x00) return *format = 4, std::int64_t(i + 7);
        if (i + 8 <= buf.size() && buf[i + 6] == 0x01 && buf[i + 7] == 0x00) return *format = 5, std::int64_t(i + 8);
    }
    return -1;
}

void fail(RarVolume& v, int status) {
    v.status = status;
    // True while no entry has been read, which lets the caller refuse the volume outright; later
    // damage still leaves a usable list.
    v.failed_at_open = v.files.empty();
}

// Walks RAR 4 blocks. Each starts with 7 bytes: a 16-bit checksum, the type, flags and the
// header's size. The types used here are 0x73 for the archive, 0x74 for a file and 0x7B for the
// end.
void read_rar4(const ByteSource& src, std::uint64_t pos, RarVolume& v) {
    bool seen_main = false;
    std::vector<unsigned char> h;
    while (pos < src.size()) {
        unsigned char base[7];
        if (!src.read_exact(pos, base, 7)) return fail(v, 12);
        const unsigned type = base[2];
        const unsigned flags = le16(base + 3);
        const std::size_t size = le16(base + 5);
        // The size counts these 7 bytes too, so a smaller value is damage and would let the walk
        // stand still.
        if (size < 7) return fail(v, 12);
        h.resize(size);
        if (!src.read_exact(pos, h.data(), size)) return fail(v, 12);
        std::uint64_t add = 0;
        // These blocks have a further length at offset 7, which needs a header of at least 11
        // bytes.
        if (type == 0x74 || type == 0x7A || (flags & 0x8000)) {
            if (size < 11) return fail(v, 12);
            add = le32(&h[7]);
        }
        // The stored checksum is the low half of a CRC-32 over everything behind the checksum
        // itself.
        if ((type == 0x73 || type == 0x74) && (crc32_of(&h[2], size - 2) & 0xFFFF) != le16(&h[0]))
            return fail(v, 12);
        if (type == 0x73) {
            seen_main = true;
            v.volume = flags & 0x0001;
            v.solid = flags & 0x0008;
            v.new_numbering = flags & 0x0010;
            // With encrypted headers nothing after this block can be read, so the walk ends with
            // the missing password code.
            if (flags & 0x0080) return fail(v, 22);
        } else if (type == 0x74) {
            if (!seen_main || size < 32) return fail(v, 12);
            RarFileHeader f;
            std::uint64_t unp = le32(&h[11]);
            f.host_os = h[15];
            f.has_crc = true;
            f.crc = le32(&h[16]);
            f.version = h[24];
            f.method = h[25];
            const std::size_t name_size = le16(&h[26]);
            f.attributes = le32(&h[28]);
            std::size_t name_at = 32;
            // Large files keep the upper halves of their sizes in 8 extra bytes, which moves the
            // name from 32 to 40.
            if (flags & 0x0100) {
                if (size < 40) return fail(v, 12);
                unp |= std::uint64_t(le32(&h[36])) << 32;
                name_at = 40;
            }
            if (name_at + name_size > size) return fail(v, 12);
            f.unpacked_size = unp;
            f.name = cut_name((flags & 0x0200) ? rar4_unicode_name(&h[name_at], name_size) : plain_name(&h[name_at], name_size));
            // RAR 4 flag bits are translated to the common ones. A folder is marked by all three
            // bits of 0xE0 together; other values of these bits belong to files.
            f.flags = (flags & 0x01 ? kRarContinuedFromPrevious : 0) | (flags & 0x02 ? kRarContinuedInNext : 0) |
                      (flags & 0x04 ? kRarEncrypted : 0) | (flags & 0x10 ? kRarSolid : 0) |
                      ((flags & 0xE0) == 0xE0 ? kRarDirectory : 0);
            // Host 3 is Unix, where the attributes hold the file mode; 0xA000 in the type bits is
            // a symbolic link.
            f.unix_symlink = f.host_os == 3 && (f.attributes & 0xF000) == 0xA000;
            // Only the volume's first entry counts: if it continues an earlier part, the set began
            // in another file.
            if (v.files.empty() && (flags & 0x01)) v.first_volume = false;
            v.files.push_back(std::move(f));
        } else if (type == 0x7B) {
            v.more_volumes = flags & 0x0001;
            return;
        }
        // The archive header must come before the other blocks; otherwise what is being read is
        // not a proper block chain.
        if (!seen_main) return fail(v, 12);
        const std::uint64_t next = pos + size + add;
        if (next <= pos) return fail(v, 12);
        pos = next;
    }
}

// A RAR 5 variable-length integer.
bool vint(const unsigned char*& p, const unsigned char* end, std::uint64_t& out) {
    // Seven bits per byte, lowest first, with the top bit set while more follow: 0x96 0x01 is 22 +
    // 128 = 150. At most ten bytes are taken. It fails when the input ends first or the tenth byte
    // still asks for more; p has moved even then.
    out = 0;
    for (unsigned shift = 0; shift < 70 && p < end; shift += 7) {
        const unsigned char b = *p++;
        if (shift < 64) out |= std::uint64_t(b & 0x7F) << shift;
        if ((b & 0x80) == 0) return true;
    }
    return false;
}

// Walks RAR 5 blocks: a CRC-32, a variable-length size, then the header it counts, then optional
// data. Types 1, 2, 4 and 5 are the archive, a file, encryption and the end; others are stepped
// over once the archive header was seen.
void read_rar5(const ByteSource& src, std::uint64_t pos, RarVolume& v) {
    bool seen_main = false;
    std::vector<unsigned char> h;
    while (pos < src.size()) {
        // Four bytes of CRC and up to ten of size. Near the end of the file fewer may arrive, so
        // the size is read only within what was got.
        unsigned char start[14] = {};
        const std::int64_t got = src.read_at(pos, start, sizeof start);
        if (got < 5) return fail(v, 12);
        const unsigned char* p = start + 4;
        std::uint64_t hsize = 0;
        // The size is limited to 2 MiB before memory is reserved for it, since its checksum can
        // only be tested once the whole header is loaded.
        if (!vint(p, start + got, hsize) || hsize == 0 || hsize > (2u << 20)) return fail(v, 12);
        const std::size_t total = std::size_t(p - start) + std::size_t(hsize);
        h.resize(total);
        if (!src.read_exact(pos, h.data(), total)) return fail(v, 12);
        if (crc32_of(&h[4], total - 4) != le32(&h[0])) return fail(v, 12);
        // p pointed into the small start buffer; the same offset is now taken in the full header.
        p = h.data() + (p - start);
        const unsigned char* end = h.data() + total;
        std::uint64_t type = 0, hflags = 0, extra_size = 0, data_size = 0;
        if (!vint(p, end, type) || !vint(p, end, hflags)) return fail(v, 12);
        if ((hflags & 0x1) && !vint(p, end, extra_size)) return fail(v, 12);
        if ((hflags & 0x2) && !vint(p, end, data_size)) return fail(v, 12);
        // Checked before the subtraction below, which would otherwise point in front of the
        // header. The extra area fills the header's end, so the fixed fields are read only up to
        // its start.
        if (extra_size > std::uint64_t(end - p)) return fail(v, 12);
        const unsigned char* extra = end - extra_size;
        if (type == 1) {
            seen_main = true;
            std::uint64_t aflags = 0;
            if (!vint(p, extra, aflags)) return fail(v, 12);
            v.volume = aflags & 0x1;
            v.solid = aflags & 0x4;
            if (aflags & 0x2) {
                std::uint64_t number = 0;
                if (!vint(p, extra, number)) return fail(v, 12);
                // Only later volumes carry a number above 0.
                if (number > 0) v.first_volume = false;
            }
        } else if (type == 4) {
            // All headers after this block are encrypted, so the walk cannot go on without a
            // password.
            return fail(v, 22);
        } else if (type == 2) {
            if (!seen_main) return fail(v, 12);
            RarFileHeader f;
            std::uint64_t fflags = 0, usize = 0, attr = 0, comp = 0, host = 0, name_len = 0;
            if (!vint(p, extra, fflags) || !vint(p, extra, usize) || !vint(p, extra, attr)) return fail(v, 12);
            if (fflags & 0x2) p += 4;
            if (fflags & 0x4) {
                if (extra - p < 4) return fail(v, 12);
                f.has_crc = true;
                f.crc = le32(p);
                p += 4;
            }
            if (p > extra || !vint(p, extra, comp) || !vint(p, extra, host) || !vint(p, extra, name_len) ||
                name_len > std::uint64_t(extra - p))
                return fail(v, 12);
            f.name = cut_name(utf8_to_utf16(std::string_view(reinterpret_cast<const char*>(p), std::size_t(name_len))));
            f.unpacked_size = usize;
            f.attributes = std::uint32_t(attr);
            f.host_os = unsigned(host);
            // One number packs three values: the version in the low 6 bits, the solid flag in bit
            // 6 and the method in the 3 bits above. 0x180 is version 0, not solid, method 3.
            f.version = unsigned(comp & 0x3F);
            f.method = unsigned((comp >> 7) & 7);
            f.flags = (hflags & 0x0008 ? kRarContinuedFromPrevious : 0) | (hflags & 0x0010 ? kRarContinuedInNext : 0) |
                      (comp & 0x40 ? kRarSolid : 0) | (fflags & 0x1 ? kRarDirectory : 0);
            // The extra records: encryption (1) and redirection (5) matter here.
            const unsigned char* x = extra;
            while (x < end) {
                std::uint64_t rsize = 0, rtype = 0;
                // The record's size counts from behind the size field. Its fields are read only up
                // to rend, so a bad length cannot run into the next record.
                if (!vint(x, end, rsize) || rsize > std::uint64_t(end - x)) return fail(v, 12);
                const unsigned char* rend = x + rsize;
                if (!vint(x, rend, rtype)) return fail(v, 12);
                if (rtype == 1) {
                    f.flags |= kRarEncrypted;
                } else if (rtype == 5) {
                    std::uint64_t kind = 0, lflags = 0, tlen = 0;
                    if (!vint(x, rend, kind) || !vint(x, rend, lflags) || !vint(x, rend, tlen) ||
                        tlen > std::uint64_t(rend - x))
                        return fail(v, 12);
                    // The cast relies on RarRedirect having the format's own numbers 1 to 5;
                    // another kind leaves the entry without a redirection.
                    if (kind >= 1 && kind <= 5) {
                        f.redirect = RarRedirect(int(kind));
                        f.redirect_target = utf8_lossy(std::string_view(reinterpret_cast<const char*>(x), std::size_t(tlen)));
                    }
                }
                // Continues at the record's stated end, whatever was read of it, so unknown types
                // and added fields are passed over.
                x = rend;
            }
            if (v.files.empty() && (hflags & 0x0008)) v.first_volume = false;
            v.files.push_back(std::move(f));
        } else if (type == 5) {
            std::uint64_t eflags = 0;
            if (!vint(p, extra, eflags)) return fail(v, 12);
            v.more_volumes = eflags & 0x1;
            return;
        }
        if (!seen_main) return fail(v, 12);
        const std::uint64_t next = pos + total + data_size;
        // The data size is a full 64-bit value from the archive; a sum that wraps would send the
        // walk back to blocks already read.
        if (next < pos + total) return fail(v, 12);
        pos = next;
    }
}

} // namespace

std::uint32_t crc32_of(const unsigned char* p, std::size_t n, std::uint32_t crc) {
    // Built once, on the first call; each entry is the effect of one byte on the remainder.
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    // Inverting on the way in and out lets calls be chained: the result for one piece, passed as
    // crc with the next, gives the checksum of both together. From 0, the text "123456789" gives
    // 0xCBF43926.
    crc = ~crc;
    for (std::size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

RarVolume read_rar_volume(const ByteSource& src) {
    RarVolume v;
    int format = 0;
    const std::int64_t at = find_signature(src, &format);
    if (at < 0) {
        // No signature at all: 13 is the code for a file that is not a RAR archive, and no block
        // was read.
        v.status = 13;
        v.failed_at_open = true;
        return v;
    }
    v.format = format;
    if (format == 4) read_rar4(src, std::uint64_t(at), v);
    else read_rar5(src, std::uint64_t(at), v);
    return v;
}

} // namespace ac::install
