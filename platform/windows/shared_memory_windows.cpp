#include "vyre/platform/shared_memory.hpp"

#include "vyre/platform/paths.hpp"
#include "win_text.hpp"

namespace vyre::platform {

std::string shared_memory_object_name(std::string_view name) {
    std::string out = "Local\\" + env_var("VYRE_SHM_PREFIX").value_or("");
    out += name;
    return out;
}

SharedMemoryView::~SharedMemoryView() {
    if (data_ != nullptr) ::UnmapViewOfFile(data_);
}

std::optional<SharedMemoryView> open_shared_memory(std::string_view name, std::size_t size) {
    if (size == 0) return std::nullopt;
    const std::wstring object = win::to_wide_nul(shared_memory_object_name(name));
    win::Handle mapping(::OpenFileMappingW(FILE_MAP_READ, FALSE, object.c_str()));
    if (!mapping.valid()) return std::nullopt;
    // The whole mapping: its size is only known from the view (whole pages).
    void* p = ::MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0);
    if (p == nullptr) return std::nullopt;
    MEMORY_BASIC_INFORMATION info{};
    if (::VirtualQuery(p, &info, sizeof info) != sizeof info || info.RegionSize < size) {
        ::UnmapViewOfFile(p);
        return std::nullopt;
    }
    return SharedMemoryView(p, size); // the view keeps the mapping alive
}

namespace testing {

OwnedSharedMemory::~OwnedSharedMemory() {
    if (data_ != nullptr) ::UnmapViewOfFile(data_);
    if (handle_ != nullptr) ::CloseHandle(handle_);
}

std::optional<OwnedSharedMemory> create_shared_memory(std::string_view name, std::size_t size) {
    // A mapping of the paging file cannot be empty.
    if (size == 0) return std::nullopt;
    const std::wstring object = win::to_wide_nul(shared_memory_object_name(name));
    const auto wide_size = static_cast<std::uint64_t>(size);
    win::Handle mapping(::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                             static_cast<DWORD>(wide_size >> 32), static_cast<DWORD>(wide_size),
                                             object.c_str()));
    // A mapping of that name lives as long as someone holds it: it cannot be replaced.
    if (!mapping.valid() || ::GetLastError() == ERROR_ALREADY_EXISTS) return std::nullopt;
    void* p = ::MapViewOfFile(mapping.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, size);
    if (p == nullptr) return std::nullopt;
    OwnedSharedMemory out;
    out.data_ = static_cast<std::byte*>(p);
    out.size_ = size;
    out.object_ = shared_memory_object_name(name);
    out.handle_ = mapping.release();
    return out;
}

} // namespace testing

} // namespace vyre::platform
