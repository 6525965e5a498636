#pragma once
// Random access to the bytes of an archive: an open file read at offsets, or bytes in memory.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vyre/platform/file.hpp"

namespace ac::install {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // Reads up to `n` bytes at `offset`: the number read (less than `n` only at the end), or the
    // negated system error code.
    virtual std::int64_t read_at(std::uint64_t offset, void* buf, std::size_t n) const = 0;
    // Reads exactly `n` bytes; false on a short read or an error (error_out gets the system error
    // code, or 0 for a short read).
    bool read_exact(std::uint64_t offset, void* buf, std::size_t n, int* error_out = nullptr) const;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    std::int64_t read_at(std::uint64_t offset, void* buf, std::size_t n) const override;

private:
    std::string_view bytes_;
};

// Reads an open file (not owned).
class FileSource final : public ByteSource {
public:
    FileSource(const vyre::platform::File& file, std::uint64_t size) : file_(file), size_(size) {}
    std::uint64_t size() const override { return size_; }
    std::int64_t read_at(std::uint64_t offset, void* buf, std::size_t n) const override;

private:
    const vyre::platform::File& file_;
    std::uint64_t size_;
};

} // namespace ac::install
