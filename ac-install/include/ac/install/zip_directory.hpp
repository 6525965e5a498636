#pragma once
// The central directory of a zip archive, read from its end-of-central-directory record (and the
// zip64 one when present).
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "ac/install/byte_source.hpp"

namespace ac::install {

struct ZipEntryRecord {
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t version_needed = 0;
    std::uint16_t mod_time = 0;
    std::uint16_t mod_date = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint64_t local_header_offset = 0; // as stored; add the directory's `shift`
    std::uint32_t external_attributes = 0;
    std::string name; // decoded: UTF-8 when flag bit 11 is set, code page 437 otherwise
    std::string raw_name; // the bytes as stored

    bool encrypted() const { return (flags & 0x0001) != 0 || method == 99; }
};

struct ZipDirectory {
    std::uint64_t count = 0;  // the number of entries
    std::uint64_t shift = 0;  // bytes in front of the archive (a self-extractor stub)
    std::vector<ZipEntryRecord> entries;
};

// Fails with the zip reader's message: "invalid Zip archive: ...", "unsupported Zip archive: ..."
// or "i/o error: ...".
std::expected<ZipDirectory, std::string> read_zip_directory(const ByteSource& src);

// Where the data of `entry` starts, after checking its local header; `local_flags` gets the local
// header's flags. Fails with the zip reader's message.
std::expected<std::uint64_t, std::string> zip_data_offset(const ByteSource& src, const ZipDirectory& dir,
                                                          const ZipEntryRecord& entry,
                                                          std::uint16_t* local_flags = nullptr);

// The name of a compression method for messages ("Deflate64", "method 7").
std::string zip_method_name(std::uint16_t method);
// Methods this reader decodes: stored, deflate, bzip2, LZMA, zstd, xz and PPMd.
bool zip_method_supported(std::uint16_t method);

} // namespace ac::install
