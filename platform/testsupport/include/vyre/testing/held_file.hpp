#pragma once
// Windows only: a file held open the way a running game holds its data files, so that others may
// read it but neither write, rename nor delete it until it is let go. (Linux has no such lock: any
// file can be renamed or deleted while open.)
#include <filesystem>

namespace vyre::testing {

class HeldFile {
public:
    explicit HeldFile(const std::filesystem::path& path);
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    bool held() const { return handle_ != nullptr; }
    void release();

private:
    void* handle_ = nullptr;
};

} // namespace vyre::testing
