/*
 * Maps named POSIX shared memory: a read-only view of an existing object and, for tests, a
 * writable object that its owner creates and unlinks. Both build the object name with the same
 * function, so two processes need the same VYRE_SHM_PREFIX to meet.
 */
#include "vyre/platform/shared_memory.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace vyre::platform {

// With VYRE_SHM_PREFIX set to "t1_", the name "map" becomes "/t1_map"; with it unset, "/map".
std::string shared_memory_object_name(std::string_view name) {
    const char* prefix = std::getenv("VYRE_SHM_PREFIX");
    std::string out = "/";
    if (prefix != nullptr) out += prefix;
    out += name;
    return out;
}

SharedMemoryView::~SharedMemoryView() {
    if (data_ != nullptr) munmap(const_cast<std::byte*>(data_), size_);
}

std::optional<SharedMemoryView> open_shared_memory(std::string_view name, std::size_t size) {
    if (size == 0) return std::nullopt;
    const std::string object = shared_memory_object_name(name);
    int fd = shm_open(object.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    struct stat st{};
    // Touching mapped pages past the end of the object raises SIGBUS, so an object smaller than
    // the requested size is refused.
    if (fstat(fd, &st) != 0 || st.st_size < 0 || static_cast<std::size_t>(st.st_size) < size) {
        close(fd);
        return std::nullopt;
    }
    void* p = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    close(fd); // the mapping keeps the object alive
    if (p == MAP_FAILED) return std::nullopt;
    return SharedMemoryView(p, size);
}

namespace testing {

OwnedSharedMemory::~OwnedSharedMemory() {
    if (data_ != nullptr) munmap(data_, size_);
    if (!object_.empty()) shm_unlink(object_.c_str());
}

std::optional<OwnedSharedMemory> create_shared_memory(std::string_view name, std::size_t size) {
    const std::string object = shared_memory_object_name(name);
    // Removes a leftover of the same name, on which O_EXCL below would fail; a process still
    // mapping the old object keeps its memory.
    shm_unlink(object.c_str());
    int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::nullopt;
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        close(fd);
        shm_unlink(object.c_str());
        return std::nullopt;
    }
    // mmap rejects length zero, so an empty object gets a null pointer, which the destructor does
    // not unmap.
    void* p = size == 0 ? nullptr : mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) {
        shm_unlink(object.c_str());
        return std::nullopt;
    }
    OwnedSharedMemory out;
    out.data_ = static_cast<std::byte*>(p);
    out.size_ = size;
    out.object_ = object;
    return out;
}

} // namespace testing

} // namespace vyre::platform
