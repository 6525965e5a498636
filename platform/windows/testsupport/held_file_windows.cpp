#include "vyre/testing/held_file.hpp"

#include <windows.h>

namespace vyre::testing {

HeldFile::HeldFile(const std::filesystem::path& path) {
    // Read sharing only: no FILE_SHARE_WRITE, no FILE_SHARE_DELETE (which renaming needs too).
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) handle_ = h;
}

HeldFile::~HeldFile() { release(); }

void HeldFile::release() {
    if (handle_ != nullptr) ::CloseHandle(static_cast<HANDLE>(handle_));
    handle_ = nullptr;
}

} // namespace vyre::testing
