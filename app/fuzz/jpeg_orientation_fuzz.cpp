// The orientation read from a JPEG's Exif data: any bytes give a value from 1 to 8, and never a
// read outside them.
#include <cstdint>
#include <cstdlib>
#include <string>

// The reader lives with the window's picture serving, which this build does not link.
#include "../host/serve/src/jpeg_orientation.cpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly `size` bytes, so that the sanitizer sees any read past them.
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const int o = app::host::jpeg_orientation(bytes);
    if (o < 1 || o > 8) std::abort();
    return 0;
}
