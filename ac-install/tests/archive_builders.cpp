/*
 * Builds small zip, RAR4 and RAR5 archives in memory for tests and offers helpers for files, shell
 * commands, times and folder listings. The builders append little-endian fields to strings, put
 * headers and data in sequence and return the whole archive as bytes, which write_file can save.
 * Options on the items produce deliberate oddities such as wrong checksums, false sizes or
 * encryption marks. Most file helpers that hit an error record a test failure and carry on, so the
 * test itself keeps running.
 */
#include "archive_builders.hpp"
#include "vyre/platform/text.hpp"

#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "ac/install/rar_headers.hpp"
#include "vyre/platform/file.hpp"
#include "vyre/testing/paths.hpp"

namespace fs = std::filesystem;

namespace testarc {

namespace {
// Low byte first; bits above the lower 16 are dropped, so 0x12345 is written as 45 23.
void put16(std::string& s, std::uint32_t v) {
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}
void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}
void put64(std::string& s, std::uint64_t v) {
    put32(s, std::uint32_t(v));
    put32(s, std::uint32_t(v >> 32));
}

std::uint32_t crc_of(const std::string& s) {
    return ac::install::crc32_of(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

std::string deflate_raw(const std::string& in) {
    z_stream z{};
    // Negative window bits give raw deflate data without the zlib header and trailer, which is the
    // form zip stores.
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound leaves room for the worst case, so the single Z_FINISH call below can complete.
    std::string out(deflateBound(&z, in.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = uInt(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string zstd_frame(const std::string& in) {
    std::string out(ZSTD_compressBound(in.size()), '\0');
    // The buffer starts at the worst-case size and is cut to the length the compressor returns.
    out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3));
    return out;
}
} // namespace

std::string make_zip(const std::vector<ZipItem>& items, const ZipOptions& opt) {
    std::string body, cd;
    const std::size_t base = opt.prefix.size();
    for (const auto& it : items) {
        // Methods 0, 8 and 93 are encoded here from data. For another method the test must supply
        // the encoded bytes in raw, while data still gives the checksum and the uncompressed size.
        std::string stored = it.method == 0 ? it.data
                           : it.method == 8 ? deflate_raw(it.data)
                           : it.method == 93 ? zstd_frame(it.data)
                                             : it.raw;
        // The checksum covers the uncompressed data. XOR with a nonzero constant guarantees a
        // different value when a bad one is wanted.
        std::uint32_t crc = crc_of(it.data) ^ (it.bad_crc ? 0x5A5A5A5Au : 0u);
        // Counted from the start of body, so a prefix is not included.
        const std::uint64_t offset = body.size();
        const bool z64 = opt.zip64;
        std::string extra_local, extra_cd;
        // The local field holds two 8-byte sizes (16 bytes). The central one adds the header
        // offset (24 bytes). The uncompressed size comes first, as read_zip_directory expects.
        if (z64) {
            put16(extra_local, 1);
            put16(extra_local, 16);
            put64(extra_local, it.data.size());
            put64(extra_local, stored.size());
            put16(extra_cd, 1);
            put16(extra_cd, 24);
            put64(extra_cd, it.data.size());
            put64(extra_cd, stored.size());
            put64(extra_cd, offset);
        }
        std::string lh;
        put32(lh, 0x04034b50);
        put16(lh, z64 ? 45 : 20);
        put16(lh, it.flags);
        put16(lh, it.method);
        // A fixed time and date keep the headers the same on each run.
        put16(lh, 0);
        put16(lh, 0x5821);
        put32(lh, crc);
        // All ones here send the reader to the zip64 extra field for the real value.
        put32(lh, z64 ? 0xFFFFFFFF : std::uint32_t(stored.size()));
        put32(lh, z64 ? 0xFFFFFFFF : std::uint32_t(it.data.size()));
        put16(lh, std::uint32_t(it.name.size()));
        put16(lh, std::uint32_t(extra_local.size()));
        body += lh + it.name + extra_local + stored;

        put32(cd, 0x02014b50);
        // A high byte of 3 names Unix as the creating system, which tells readers to look for file
        // mode bits in the upper half of the external attributes.
        put16(cd, it.unix_mode ? (3 << 8) | 20 : 20);
        put16(cd, z64 ? 45 : 20);
        put16(cd, it.flags);
        put16(cd, it.method);
        put16(cd, 0);
        put16(cd, 0x5821);
        put32(cd, crc);
        put32(cd, z64 ? 0xFFFFFFFF : std::uint32_t(stored.size()));
        put32(cd, z64 ? 0xFFFFFFFF : std::uint32_t(it.data.size()));
        put16(cd, std::uint32_t(it.name.size()));
        put16(cd, std::uint32_t(extra_cd.size()));
        put16(cd, 0);
        put16(cd, 0);
        put16(cd, 0);
        // The mode goes into the upper 16 bits; without one the field is zero.
        put32(cd, it.unix_mode << 16);
        put32(cd, z64 ? 0xFFFFFFFF : std::uint32_t(offset));
        cd += it.name + extra_cd;
    }
    std::string out = opt.prefix + body;
    const std::uint64_t cd_off = body.size(); // offsets are stored as if the prefix were not there
    out += cd;
    if (opt.zip64) {
        // The zip64 record directly follows the directory. Like cd_off, this position leaves out
        // the prefix, so with a prefix a reader has to find the record by another route than the
        // stored offset.
        const std::uint64_t z_off = body.size() + cd.size();
        std::string z;
        put32(z, 0x06064b50);
        // The size leaves out the signature and this field itself: 56 - 12 = 44.
        put64(z, 44);
        put16(z, 45);
        put16(z, 45);
        put32(z, 0);
        put32(z, 0);
        put64(z, items.size());
        put64(z, items.size());
        put64(z, cd.size());
        put64(z, cd_off);
        put32(z, 0x07064b50);
        put32(z, 0);
        put64(z, z_off);
        put32(z, 1);
        out += z;
    }
    std::string e;
    put32(e, 0x06054b50);
    put16(e, 0);
    put16(e, 0);
    // With zip64 the short record holds placeholders, and the counts, size and offset come from
    // the larger record written above.
    put16(e, opt.zip64 ? 0xFFFF : std::uint32_t(items.size()));
    put16(e, opt.zip64 ? 0xFFFF : std::uint32_t(items.size()));
    put32(e, opt.zip64 ? 0xFFFFFFFF : std::uint32_t(cd.size()));
    put32(e, opt.zip64 ? 0xFFFFFFFF : std::uint32_t(cd_off));
    put16(e, 0);
    (void)base;
    return out + e;
}

std::string make_rar4(const std::vector<RarItem>& items, std::uint16_t main_flags) {
    // Wraps a RAR4 header. The size includes the 7 fixed bytes (checksum 2, type 1, flags 2, size
    // 2), so an empty rest gives 7. The checksum is the low half of a CRC32 over everything after
    // the checksum itself.
    auto block = [](std::uint8_t type, std::uint16_t flags, const std::string& rest) {
        std::string h;
        h += char(type);
        put16(h, flags);
        put16(h, std::uint32_t(rest.size() + 7));
        h += rest;
        const std::uint32_t crc = ac::install::crc32_of(reinterpret_cast<const unsigned char*>(h.data()), h.size());
        std::string out;
        put16(out, crc & 0xFFFF);
        return out + h;
    };
    // The explicit length keeps the final zero byte, at which a plain C string would end.
    std::string out("Rar!\x1a\x07\x00", 7);
    out += block(0x73, main_flags, std::string(6, '\0'));
    for (const auto& it : items) {
        std::string rest;
        put32(rest, std::uint32_t(it.data.size()));
        // A negative declared_size means the true size; zero or more writes that number, whether
        // or not it matches the data.
        put32(rest, std::uint32_t(it.declared_size >= 0 ? std::uint64_t(it.declared_size) : it.data.size()));
        rest += char(it.host_os);
        put32(rest, crc_of(it.data) ^ (it.bad_crc ? 0x5A5A5A5Au : 0u));
        // The date fills the upper half of the field and the time, zero here, the lower half.
        put32(rest, 0x5821 << 16);
        rest += char(it.version);
        rest += char(it.method);
        put16(rest, std::uint32_t(it.name.size()));
        put32(rest, it.attributes);
        rest += it.name;
        // 0x8000 says that data follows the header; its length is the packed size, the first field
        // of rest.
        out += block(0x74, std::uint16_t(it.flags | 0x8000), rest) + it.data;
    }
    out += block(0x7B, 0x4000, "");
    return out;
}

namespace {
// Writes seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes AC
// 02. The do-while makes zero produce one byte.
void vint(std::string& s, std::uint64_t v) {
    do {
        unsigned char b = v & 0x7F;
        v >>= 7;
        if (v) b |= 0x80;
        s += char(b);
    } while (v);
}

// One header: CRC32, size, then the body (type, flags and the rest).
std::string rar5_header(const std::string& body) {
    std::string sized;
    vint(sized, body.size());
    sized += body;
    std::string out;
    // The checksum covers the size field as well as the body, while the size counts the body
    // alone.
    put32(out, crc_of(sized));
    return out + sized;
}
} // namespace

std::string make_rar5(const std::vector<Rar5Item>& items) {
    // As with RAR4, the length is given because the signature contains a zero byte.
    std::string out("Rar!\x1a\x07\x01\x00", 8);
    {
        std::string body;
        vint(body, 1); // main
        vint(body, 0);
        vint(body, 0); // archive flags
        out += rar5_header(body);
    }
    for (const auto& it : items) {
        std::string extra;
        // Adds just the record that marks an entry as encrypted, with zeros for salt and vector.
        // The data is still written in plain form, so this suits tests that detect encryption, not
        // ones that decrypt.
        if (it.encrypted) {
            std::string rec;
            vint(rec, 1);
            vint(rec, 0);
            vint(rec, 0);
            rec += char(15);
            rec += std::string(32, '\0');
            // A record's size prefix counts the bytes after the prefix, so the record is built
            // first and measured.
            vint(extra, rec.size());
            extra += rec;
        }
        if (it.redirect) {
            // A redirect record describes a link: its kind, flags, then the target's length and
            // text.
            std::string rec;
            vint(rec, 5);
            vint(rec, std::uint64_t(it.redirect));
            vint(rec, 0);
            vint(rec, it.redirect_target.size());
            rec += it.redirect_target;
            vint(extra, rec.size());
            extra += rec;
        }
        std::string body;
        vint(body, 2); // file
        // Bit 0x1 announces an extra area and 0x2 a data area. The extra size is written only when
        // its bit is set; otherwise a reader would take it for the data size.
        vint(body, (extra.empty() ? 0 : 0x1) | 0x2);
        if (!extra.empty()) vint(body, extra.size());
        // The same length is written twice, as packed size here and as unpacked size after the
        // file flags, because the data is stored uncompressed.
        vint(body, it.data.size());
        // 0x1 marks a folder and 0x4 says that a CRC32 is present, which is why one is written for
        // folders too.
        vint(body, (it.directory ? 0x1 : 0) | 0x4);
        vint(body, it.data.size());
        vint(body, it.directory ? 0x10 : 0x20);
        put32(body, crc_of(it.data));
        vint(body, 0); // stored
        vint(body, 0); // Windows
        vint(body, it.name.size());
        // The extra area closes the header, after the name.
        body += it.name + extra;
        out += rar5_header(body) + it.data;
    }
    std::string end;
    vint(end, 5);
    vint(end, 0);
    vint(end, 0);
    return out + rar5_header(end);
}

// Creates missing parent folders and replaces an existing file; binary mode keeps archive bytes
// unchanged on Windows.
void write_file(const fs::path& p, const std::string& bytes) {
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

fs::path fixture(const std::string& name) {
    // Two folder depths are tried, and the first that has the file wins. An empty path means
    // neither does, so callers need to test for it.
    for (const fs::path& base : {fs::path(vyre_source_root) / ".." / "shared", fs::path(vyre_source_root) / ".." / ".." / "shared"}) {
        const fs::path p = base / "fixtures" / "archives" / name;
        if (fs::exists(p)) return fs::weakly_canonical(p);
    }
    return {};
}

// Returns the command's exit code, or -1 when it did not exit normally, as after a signal. On
// Windows nothing is run and the result is -1.
int run(const std::string& command) {
#ifdef _WIN32
    // The commands are POSIX shell lines with Linux tools; Windows has neither.
    (void)command;
    return -1;
#else
    const int r = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
#endif
}

bool have_tool(const char* name) {
    // The shell's own lookup decides. On Windows the answer is false, because run returns -1
    // there.
    return run(std::string("command -v ") + name) == 0;
}

// Inside single quotes the shell treats other characters literally, so just the quote needs care:
// close, add an escaped quote, reopen. The text it's becomes 'it'\''s'.
std::string sh_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

void set_mtime(const fs::path& p, std::int64_t unix_seconds) {
    std::error_code ec;
    // The file clock may count from another starting point than Unix time, so the seconds go
    // through the system clock type first.
    fs::last_write_time(p, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(unix_seconds))), ec);
    if (ec) ADD_FAILURE() << "cannot set the time of " << p << ": " << ec.message();
}

// An unreadable path records a test failure and yields 0, so a comparison afterwards works with
// that placeholder.
std::int64_t mtime_of(const fs::path& p) {
    auto info = vyre::platform::path_info(p, true);
    if (!info) ADD_FAILURE() << "cannot read " << p;
    return info ? info->modified.seconds : 0;
}

std::uint64_t file_id(const fs::path& p) {
    auto info = vyre::platform::path_info(p, true);
    if (!info) ADD_FAILURE() << "cannot read " << p;
    return info ? info->id : 0;
}

// Gives the same text on Windows as elsewhere, so expected lists can be written with forward
// slashes.
std::string slash_text(const fs::path& p) {
    std::string s = vyre::platform::path_utf8(p);
    std::replace(s.begin(), s.end(), char(fs::path::preferred_separator), '/');
    return s;
}

// Lists paths relative to root, folders with a trailing slash. Sorting is needed because directory
// iteration has no fixed order.
std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        // symlink_status does not follow links, so a link is reported as a failure instead of
        // passing for its target.
        const auto st = it->symlink_status();
        const std::string rel = slash_text(fs::relative(it->path(), root));
        if (fs::is_directory(st)) out.push_back(rel + "/");
        else if (fs::is_regular_file(st)) out.push_back(rel);
        else ADD_FAILURE() << "not a regular file or folder: " << rel;
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Turns the recorded progress into texts such as "50/200" in the order received, and expects
// "extract" as the stage of each report.
std::vector<std::string> Reports::pairs() const {
    std::vector<std::string> out;
    for (const auto& p : seen) {
        EXPECT_EQ(p.stage, "extract");
        out.push_back(std::to_string(p.done) + "/" + std::to_string(p.total));
    }
    return out;
}

} // namespace testarc
