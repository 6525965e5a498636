/*
 * Wraps the stb libraries so that the rest of the program deals in byte strings and Pixels, with
 * an empty optional for failure. The functions check sizes and channel counts before handing raw
 * pointers to stb, which cannot check the buffers itself. Decoded pixels can go through
 * scale_picture and then to one of the encoders.
 */
#include "picture_codec.hpp"

#include <climits>

// The codecs are Debian's stb headers, compiled here alone. Pictures come from memory and go to
// memory: the file functions are left out, so these never open a file themselves.
#define STBI_NO_STDIO
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
// stb_image refuses a picture with a side longer than this.
#define STBI_MAX_DIMENSIONS 16384
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_image_resize.h>

namespace app::host {
namespace {

// stb takes lengths as int, so a larger size would not survive the cast.
bool fits_int(std::string_view bytes) { return bytes.size() <= static_cast<std::size_t>(INT_MAX); }

const stbi_uc* bytes_of(std::string_view s) { return reinterpret_cast<const stbi_uc*>(s.data()); }

// stb calls this repeatedly with pieces of the encoded file; context is the output string.
void append_to(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// stb reads width * height * channels bytes whatever the vector holds, so the size must match
// exactly: 2 x 2 in RGB is 12 bytes.
bool well_formed(const Pixels& p) {
    return p.width > 0 && p.height > 0 && (p.channels == 3 || p.channels == 4) &&
           p.data.size() == static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) *
                                static_cast<std::size_t>(p.channels);
}

} // namespace

std::optional<PictureInfo> picture_info(std::string_view bytes) {
    if (bytes.empty() || !fits_int(bytes)) return std::nullopt;
    int w = 0, h = 0, n = 0;
    if (!stbi_info_from_memory(bytes_of(bytes), static_cast<int>(bytes.size()), &w, &h, &n)) return std::nullopt;
    if (w <= 0 || h <= 0) return std::nullopt;
    // Two channels are grey with alpha and four are RGBA.
    return PictureInfo{w, h, n == 2 || n == 4};
}

std::optional<Pixels> decode_picture(std::string_view bytes, int channels) {
    if (bytes.empty() || !fits_int(bytes) || (channels != 3 && channels != 4)) return std::nullopt;
    int w = 0, h = 0, n = 0;
    // n receives the file's own channel count, but the returned data has the requested one, so the
    // copy below is sized by channels.
    stbi_uc* data = stbi_load_from_memory(bytes_of(bytes), static_cast<int>(bytes.size()), &w, &h, &n, channels);
    if (!data) return std::nullopt;
    Pixels p{w, h, channels, {}};
    p.data.assign(data, data + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * static_cast<std::size_t>(channels));
    stbi_image_free(data);
    return p;
}

std::optional<Pixels> scale_picture(const Pixels& in, int width, int height) {
    if (!well_formed(in) || width <= 0 || height <= 0) return std::nullopt;
    Pixels out{width, height, in.channels, {}};
    out.data.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * static_cast<std::size_t>(in.channels));
    const int alpha = in.channels == 4 ? 3 : STBIR_ALPHA_CHANNEL_NONE;
    // A stride of 0 means rows without padding, as Pixels keeps them.
    if (!stbir_resize_uint8_srgb_edgemode(in.data.data(), in.width, in.height, 0, out.data.data(), width, height, 0,
                                          in.channels, alpha, 0, STBIR_EDGE_CLAMP))
        return std::nullopt;
    return out;
}

std::optional<std::string> encode_jpeg(const Pixels& pixels, int quality) {
    // JPEG has no alpha channel, so RGBA pixels are refused rather than flattened.
    if (!well_formed(pixels) || pixels.channels != 3) return std::nullopt;
    std::string out;
    if (!stbi_write_jpg_to_func(append_to, &out, pixels.width, pixels.height, pixels.channels, pixels.data.data(), quality))
        return std::nullopt;
    return out;
}

std::optional<std::string> encode_png(const Pixels& pixels) {
    if (!well_formed(pixels)) return std::nullopt;
    std::string out;
    // The last argument is the row length in bytes: 768 pixels of RGBA take 3072.
    if (!stbi_write_png_to_func(append_to, &out, pixels.width, pixels.height, pixels.channels, pixels.data.data(),
                                pixels.width * pixels.channels))
        return std::nullopt;
    return out;
}

} // namespace app::host
