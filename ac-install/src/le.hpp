/*
 * Each value is put together byte by byte, so the result does not depend on the host's byte order
 * or on the pointer's alignment.
 */
#pragma once
// Little-endian field access.
#include <cstdint>

namespace ac::install {
inline std::uint16_t le16(const unsigned char* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
inline std::uint32_t le32(const unsigned char* p) {
    // Each byte is widened before its shift, since shifting a promoted int by 24 could reach the
    // sign bit. The bytes 78 56 34 12 give 0x12345678.
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}
inline std::uint64_t le64(const unsigned char* p) { return le32(p) | (std::uint64_t(le32(p + 4)) << 32); }
} // namespace ac::install
