#pragma once
// A reader of RAR 4 and RAR 5 block headers: what the data decoder does not tell (file encryption,
// encrypted headers, solid archives, old compression versions, volumes, link records).
#include <cstdint>
#include <string>
#include <vector>

#include "ac/install/byte_source.hpp"

namespace ac::install {

// Header flags in the form the extraction works with.
inline constexpr std::uint32_t kRarContinuedFromPrevious = 0x01;
inline constexpr std::uint32_t kRarContinuedInNext = 0x02;
inline constexpr std::uint32_t kRarEncrypted = 0x04;
inline constexpr std::uint32_t kRarSolid = 0x10;
inline constexpr std::uint32_t kRarDirectory = 0x20;

// RAR 5 redirection (link) kinds.
enum class RarRedirect { None = 0, UnixSymlink = 1, WindowsSymlink = 2, Junction = 3, HardLink = 4, FileCopy = 5 };

struct RarFileHeader {
    std::u16string name;
    std::uint32_t flags = 0;
    std::uint64_t unpacked_size = 0;
    bool has_crc = false;  // the CRC-32 of the whole unpacked file is known (in the last part)
    std::uint32_t crc = 0;
    unsigned host_os = 0;
    std::uint32_t attributes = 0;
    unsigned version = 0; // RAR 4: the version needed to unpack (29 = 2.9); RAR 5: the algorithm version
    unsigned method = 0;  // RAR 4: 0x30 (stored) to 0x35; RAR 5: 0 (stored) to 5
    bool unix_symlink = false;            // RAR 4: a link whose target is the entry's data
    RarRedirect redirect = RarRedirect::None; // RAR 5
    std::string redirect_target;          // RAR 5, UTF-8
};

struct RarVolume {
    int format = 0; // 4 or 5; 0 when not a RAR archive
    bool volume = false;
    bool first_volume = true; // false when the headers say this is a later volume
    bool new_numbering = true; // RAR 4: "name.partN.rar" rather than "name.rNN"
    bool solid = false;
    bool more_volumes = false; // the end record says a next volume follows
    std::vector<RarFileHeader> files;
    // 0 when every header was read; else the status that stopped the reading (12 damaged header,
    // 13 not a RAR archive, 18 read error, 22 encrypted headers) and whether it came from the
    // archive's own header (before any file).
    int status = 0;
    bool failed_at_open = false;
};

RarVolume read_rar_volume(const ByteSource& src);

std::uint32_t crc32_of(const unsigned char* p, std::size_t n, std::uint32_t crc = 0);

} // namespace ac::install
