// The zip end-of-central-directory (and zip64) reader and the local header check on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ac/install/zip_directory.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ac::install::MemorySource src(std::string_view(reinterpret_cast<const char*>(data), size));
    auto dir = ac::install::read_zip_directory(src);
    if (!dir) return 0;
    if (dir->entries.size() != dir->count) __builtin_trap();
    for (const auto& e : dir->entries) {
        std::uint16_t flags = 0;
        (void)ac::install::zip_data_offset(src, *dir, e, &flags);
    }
    return 0;
}
