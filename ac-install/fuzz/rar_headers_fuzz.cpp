// The RAR 4 / RAR 5 block header reader on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ac/install/rar_headers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ac::install::MemorySource src(std::string_view(reinterpret_cast<const char*>(data), size));
    auto v = ac::install::read_rar_volume(src);
    for (const auto& f : v.files)
        if (f.name.size() > 1024) __builtin_trap();
    return 0;
}
