/*
 * Walks a JPEG's marker segments in memory until it meets Exif data, then looks for the
 * orientation entry in the first directory of the TIFF block inside. Missing data, a length that
 * runs past the end or a value outside 1 to 8 gives 1.
 */
#include "picture_codec.hpp"

namespace app::host {

int jpeg_orientation(std::string_view b) {
    const auto u8 = [&](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(b[i])); };
    if (b.size() < 4 || u8(0) != 0xFF || u8(1) != 0xD8) return 1;
    size_t at = 2;
    // The segments before the picture data; Exif is in an APP1 segment among them.
    while (at + 4 <= b.size() && u8(at) == 0xFF) {
        const unsigned marker = u8(at + 1);
        if (marker == 0xDA || marker == 0xD9) break; // start of the picture data, or its end
        const size_t len = u8(at + 2) << 8 | u8(at + 3);
        // The length counts its own two bytes but not the marker: with at = 2 and len = 16 the
        // payload is 14 bytes from offset 6, and the next segment starts at 20.
        if (len < 2 || at + 2 + len > b.size()) break;
        const std::string_view seg = b.substr(at + 4, len - 2);
        // 14 bytes are the 6-byte prefix plus the 8-byte TIFF header, so u32(4) below stays
        // inside. The prefix needs its explicit length because it holds NULs.
        if (marker == 0xE1 && seg.size() >= 14 && seg.substr(0, 6) == std::string_view("Exif\0\0", 6)) {
            const std::string_view tiff = seg.substr(6);
            const bool big = tiff.substr(0, 2) == "MM";
            if (!big && tiff.substr(0, 2) != "II") return 1;
            const auto t8 = [&](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(tiff[i])); };
            const auto u16 = [&](size_t i) { return big ? t8(i) << 8 | t8(i + 1) : t8(i + 1) << 8 | t8(i); };
            const auto u32 = [&](size_t i) {
                return big ? u16(i) << 16 | u16(i + 2) : u16(i + 2) << 16 | u16(i);
            };
            const size_t ifd = u32(4);
            if (ifd + 2 > tiff.size()) return 1;
            const size_t count = u16(ifd);
            for (size_t e = 0; e < count; ++e) {
                const size_t entry = ifd + 2 + e * 12;
                if (entry + 12 > tiff.size()) break;
                if (u16(entry) == 0x0112 && u16(entry + 2) == 3) {
                    const unsigned v = u16(entry + 8);
                    return v >= 1 && v <= 8 ? static_cast<int>(v) : 1;
                }
            }
            return 1;
        }
        at += 2 + len;
    }
    return 1;
}

} // namespace app::host
