#pragma once
// Named shared-memory pages that another program publishes, opened read-only.
//
// Windows: the file mapping "Local\<prefix><name>". Linux: the POSIX shared-memory object
// "/<prefix><name>". <prefix> comes from the environment variable VYRE_SHM_PREFIX (empty when
// unset), so that tests running side by side each see their own pages. An object shorter than the
// size asked for is not opened: reading past its end would end the process (SIGBUS on Linux, an
// access violation on Windows, where the size is known in whole pages only).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace vyre::platform {

// An open read-only view of a page; unmapped and closed when it goes.
class SharedMemoryView {
public:
    SharedMemoryView() = default;
    SharedMemoryView(const void* data, std::size_t size) : data_(static_cast<const std::byte*>(data)), size_(size) {}
    SharedMemoryView(SharedMemoryView&& other) noexcept { swap(other); }
    SharedMemoryView& operator=(SharedMemoryView&& other) noexcept {
        SharedMemoryView tmp(std::move(other));
        swap(tmp);
        return *this;
    }
    SharedMemoryView(const SharedMemoryView&) = delete;
    SharedMemoryView& operator=(const SharedMemoryView&) = delete;
    ~SharedMemoryView();

    const std::byte* data() const { return data_; }
    std::size_t size() const { return size_; }

    // A value at a byte offset, copied as the other program wrote it (no synchronisation with it).
    // An offset that does not fit in the view reads as zero.
    template <class T>
    T read(std::size_t offset) const {
        T v{};
        if (data_ != nullptr && offset <= size_ && size_ - offset >= sizeof(T)) std::memcpy(&v, data_ + offset, sizeof(T));
        return v;
    }

private:
    void swap(SharedMemoryView& o) noexcept {
        std::swap(data_, o.data_);
        std::swap(size_, o.size_);
    }
    const std::byte* data_ = nullptr;
    std::size_t size_ = 0;
};

// The page `name` mapped read-only with `size` bytes from its start; none when it does not exist,
// is shorter than `size` or cannot be mapped.
std::optional<SharedMemoryView> open_shared_memory(std::string_view name, std::size_t size);

// The system's name of a page (Linux: "/<prefix><name>", Windows: "Local\\<prefix><name>").
std::string shared_memory_object_name(std::string_view name);

namespace testing {

// A writable page made by a test or a fake program (Linux: a POSIX shared-memory object of exactly
// `size` zero bytes, replacing one of the same name; Windows: a mapping of the paging file, none
// when one of that name exists or `size` is 0). Removed from the system's names when it goes.
class OwnedSharedMemory {
public:
    OwnedSharedMemory() = default;
    OwnedSharedMemory(OwnedSharedMemory&& o) noexcept { swap(o); }
    OwnedSharedMemory& operator=(OwnedSharedMemory&& o) noexcept {
        OwnedSharedMemory tmp(std::move(o));
        swap(tmp);
        return *this;
    }
    OwnedSharedMemory(const OwnedSharedMemory&) = delete;
    OwnedSharedMemory& operator=(const OwnedSharedMemory&) = delete;
    ~OwnedSharedMemory();

    std::byte* data() const { return data_; }
    std::size_t size() const { return size_; }
    template <class T>
    void write(std::size_t offset, T v) {
        if (offset <= size_ && size_ - offset >= sizeof(T)) std::memcpy(data_ + offset, &v, sizeof(T));
    }

private:
    friend std::optional<OwnedSharedMemory> create_shared_memory(std::string_view, std::size_t);
    void swap(OwnedSharedMemory& o) noexcept {
        std::swap(data_, o.data_);
        std::swap(size_, o.size_);
        std::swap(object_, o.object_);
        std::swap(handle_, o.handle_);
    }
    std::byte* data_ = nullptr;
    std::size_t size_ = 0;
    std::string object_;
    void* handle_ = nullptr; // Windows: the mapping's handle, which keeps it alive
};

std::optional<OwnedSharedMemory> create_shared_memory(std::string_view name, std::size_t size);

} // namespace testing

} // namespace vyre::platform
