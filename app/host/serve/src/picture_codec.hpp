#pragma once
// Decoding, scaling and encoding of JPEG and PNG pictures in memory (the card-size pictures of the
// grid). Nothing here touches a file.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app::host {

struct PictureInfo {
    int width = 0;
    int height = 0;
    bool alpha = false; // the picture has an alpha channel (a badge's transparency)
};

// Pixels of 8 bits a channel, rows without padding: 3 channels (RGB) or 4 (RGBA).
struct Pixels {
    int width = 0;
    int height = 0;
    int channels = 0;
    std::vector<unsigned char> data;
};

// The size and kind of a JPEG or PNG picture from its header alone, or none when the bytes are not
// one.
std::optional<PictureInfo> picture_info(std::string_view bytes);

// The orientation a JPEG's Exif data gives (1 upright, 2-8 mirrored or turned: the browser turns
// such a picture as it shows it, the decoder does not), 1 when it has none.
int jpeg_orientation(std::string_view bytes);

// Decodes a JPEG or PNG picture into `channels` (3 or 4) channels; none when it is damaged.
std::optional<Pixels> decode_picture(std::string_view bytes, int channels);

// `in` scaled to `width` x `height` with a filter fit for shrinking (colours blended in linear
// light, transparent pixels weighted by their alpha).
std::optional<Pixels> scale_picture(const Pixels& in, int width, int height);

// The pixels as a baseline JPEG of this quality (1..100, 3 channels) or as a PNG.
std::optional<std::string> encode_jpeg(const Pixels& pixels, int quality);
std::optional<std::string> encode_png(const Pixels& pixels);

} // namespace app::host
