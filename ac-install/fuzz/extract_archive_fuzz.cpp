// extract_archive on arbitrary bytes saved as a .zip, .7z or .rar (chosen by the first byte): it
// must never crash, write outside its destination, or leave a link, device or FIFO behind.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "ac/install/extract.hpp"

namespace fs = std::filesystem;

namespace {
// Kept as plain characters: the exit handler runs after static paths are destroyed.
char g_root[4096];

fs::path work_root() {
    static const fs::path root = [] {
        const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        fs::path p = base / ("vyre-extract-fuzz-" + std::to_string(std::random_device{}()));
        fs::create_directories(p);
        std::snprintf(g_root, sizeof g_root, "%s", p.c_str());
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(fs::path(g_root), ec);
        });
        return p;
    }();
    return root;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const char* const kExt[] = {"zip", "7z", "rar"};
    const fs::path root = work_root();
    const fs::path box = root / "box";
    std::error_code ec;
    fs::remove_all(box, ec);
    fs::create_directories(box);
    const fs::path source = box / (std::string("in.") + kExt[data[0] % 3]);
    {
        std::ofstream out(source, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
    }
    const fs::path dest = box / "stage" / "1";
    (void)ac::install::extract_archive(source, dest, [](const ac::install::ModProgress&) {});
    // Only the source and the destination's own folders may be beside the destination.
    for (const auto& e : fs::directory_iterator(box)) {
        if (e.path() != source && e.path() != box / "stage") __builtin_trap();
    }
    for (const auto& e : fs::directory_iterator(box / "stage"))
        if (e.path() != dest) __builtin_trap();
    for (auto it = fs::recursive_directory_iterator(dest); it != fs::recursive_directory_iterator(); ++it) {
        const auto st = it->symlink_status();
        if (!fs::is_regular_file(st) && !fs::is_directory(st)) __builtin_trap();
    }
    return 0;
}
