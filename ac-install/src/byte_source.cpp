/*
 * Positioned reads over memory or a file share one result convention: a byte count, 0 past the
 * end, or a negated error code.
 */
#include "ac/install/byte_source.hpp"

#include <cstring>

namespace ac::install {

bool ByteSource::read_exact(std::uint64_t offset, void* buf, std::size_t n, int* error_out) const {
    std::int64_t got = read_at(offset, buf, n);
    if (got == static_cast<std::int64_t>(n)) return true;
    // A short read sets 0, which tells truncated data from a system error.
    if (error_out) *error_out = got < 0 ? int(-got) : 0;
    return false;
}

std::int64_t MemorySource::read_at(std::uint64_t offset, void* buf, std::size_t n) const {
    if (offset >= bytes_.size()) return 0;
    // Clamps at the end: 10 bytes asked at offset 96 of 100 give 4.
    std::size_t take = std::min<std::uint64_t>(n, bytes_.size() - offset);
    std::memcpy(buf, bytes_.data() + offset, take);
    return static_cast<std::int64_t>(take);
}

std::int64_t FileSource::read_at(std::uint64_t offset, void* buf, std::size_t n) const {
    auto got = file_.read_at(offset, buf, n);
    if (!got) return -static_cast<std::int64_t>(got.error().value());
    return static_cast<std::int64_t>(*got);
}

} // namespace ac::install
