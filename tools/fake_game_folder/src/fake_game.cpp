/*
 * Builds a synthetic game installation on disk and can list the description files in it again.
 * make_fake_game draws names and numbers from one Rng, builds texts and pictures as strings in
 * memory, and hands them to one Writer, which creates the folders and remembers the first failure.
 * The order of draws is part of the result: one draw more or less changes what is generated after
 * it. The picture helpers stack up: a pixel function goes to make_indexed_png, then png_file, then
 * zlib_stored, with crc32 serving both the chunk checksums and the choice of shapes.
 * description_files works from the disk alone and shares no state with the generator.
 */
#include "vyre/tools/fake_game.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string_view>
#include <system_error>
#include <utility>

#include "vyre/platform/text.hpp"

namespace vyre::tools {

namespace fs = std::filesystem;

namespace {

// A small deterministic generator: the standard engines are fixed by the standard, the
// distributions are not, so values are taken from the raw engine output.
class Rng {
public:
    // The whole state is the engine, so passing an Rng by value would fork the sequence and repeat
    // values; helpers take it by reference.
    explicit Rng(std::uint64_t seed) : engine_(seed) {}
    std::uint64_t next() { return engine_(); }
    // Gives 0 to n - 1 by remainder. For n of zero or less it returns 0 without drawing, so such a
    // call leaves the later sequence as it was.
    int below(int n) { return n <= 0 ? 0 : static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
    // Spends one draw whatever the percentage: chance(30) is true for the remainders 0 to 29.
    // Behind a short-circuit such as `drift && rng.chance(50)` the draw happens only when the left
    // side is true.
    bool chance(int percent) { return below(100) < percent; }
    // N must be at least 1, because below(0) returns 0 and items[0] would then be out of range.
    template <typename T, std::size_t N>
    const T& pick(const std::array<T, N>& items) { return items[static_cast<std::size_t>(below(static_cast<int>(N)))]; }

private:
    std::mt19937_64 engine_;
};

constexpr std::array<std::string_view, 12> kBrands = {"Nissan", "Toyota", "BMW", "Mazda", "Ferrari", "Porsche",
                                                      "Abarth", "Lotus", "Ford", "Audi", "Honda", "Subaru"};
constexpr std::array<std::string_view, 12> kModels = {"s13", "ae86", "e30", "mx5", "f40", "911", "500",
                                                      "exige", "mustang", "quattro", "s2000", "brz"};
constexpr std::array<std::string_view, 8> kClasses = {"street", "race", "drift", "GT3", "vintage", "tuned", "rally", "GT2"};
constexpr std::array<std::string_view, 8> kCountries = {"Japan", "Germany", "Italy", "United Kingdom", "USA", "France",
                                                        "Sweden", "España"};
constexpr std::array<std::string_view, 10> kTrackNames = {"barcelona", "imola", "monza", "spa", "ebisu", "meihan",
                                                          "nordschleife", "brands_hatch", "silverstone", "vallelunga"};
constexpr std::array<std::string_view, 6> kLayouts = {"gp", "national", "reverse", "drift", "club", "short"};
constexpr std::array<std::string_view, 8> kSkinWords = {"red", "blue", "white", "black", "yellow", "green", "silver", "team"};
constexpr std::array<std::string_view, 8> kWeathers = {"clear", "few_clouds", "mid_clear", "overcast", "light_fog",
                                                       "heavy_fog", "light_rain", "wind"};

// The CRC-32 that PNG requires, in its reflected form, one table lookup a byte. It also serves as
// a stable hash from names to picture shapes, which std::hash could not promise across standard
// libraries. The text "123456789" gives 0xCBF43926.
std::uint32_t crc32(std::string_view data) {
    // Built once, on the first call: entry i is the effect of shifting the byte i through eight
    // steps of the polynomial division.
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    // The loop variable must be unsigned: a negative char would be sign-extended and disturb the
    // upper bits of the checksum.
    for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// PNG lengths, sizes and checksums, and the checksum that ends a zlib stream, have the highest
// byte first, whatever the machine's own order.
void put_be32(std::string& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
}

// The zlib stream of `raw` in stored (uncompressed) deflate blocks.
std::string zlib_stored(const std::string& raw) {
    std::string z = "\x78\x01";
    // The two running sums of Adler-32, which a reader checks after unpacking. The single byte 1
    // gives s1 = 2 and s2 = 2, so the stream ends with 00 02 00 02.
    std::uint32_t s1 = 1, s2 = 0;
    for (unsigned char b : raw) {
        s1 = (s1 + b) % 65521;
        s2 = (s2 + s1) % 65521;
    }
    // A stored block holds at most 65535 bytes because its length field has 16 bits: 70000 bytes
    // become blocks of 65535 and 4465. The test for at == 0 gives empty input one empty block,
    // since a stream needs a final one.
    for (std::size_t at = 0; at < raw.size() || at == 0; at += 65535) {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
        // The block header: the lowest bit marks the last block, and the two type bits above it
        // stay zero for stored data. As whole bytes are written, the next header starts on a byte
        // boundary again.
        z.push_back(at + n >= raw.size() ? 1 : 0);
        // The length and then its complement, both with the low byte first, unlike the rest of the
        // PNG; a reader rejects the block when the two do not match.
        z.push_back(static_cast<char>(n & 0xFF));
        z.push_back(static_cast<char>(n >> 8));
        z.push_back(static_cast<char>(~n & 0xFF));
        z.push_back(static_cast<char>((~n >> 8) & 0xFF));
        z.append(raw, at, n);
        if (raw.empty()) break;
    }
    put_be32(z, (s2 << 16) | s1);
    return z;
}

// A PNG of the given IHDR fields, image data and extra chunks (PLTE, tRNS) before the data.
std::string png_file(int w, int h, int depth, int colour_type, const std::string& raw,
                     const std::vector<std::pair<std::string_view, std::string>>& extra = {}) {
    // The fixed PNG signature. Its line-end bytes reveal a file that was damaged by a text-mode
    // transfer.
    std::string png = "\x89PNG\r\n\x1a\n";
    // Appends one chunk: data length, type, data, checksum. The length counts the data alone,
    // while the checksum covers type and data, which is why the two are joined in body first.
    auto chunk = [&](std::string_view type, const std::string& data) {
        put_be32(png, static_cast<std::uint32_t>(data.size()));
        std::string body(type);
        body += data;
        png += body;
        put_be32(png, crc32(body));
    };
    std::string ihdr;
    put_be32(ihdr, static_cast<std::uint32_t>(w));
    put_be32(ihdr, static_cast<std::uint32_t>(h));
    ihdr.push_back(static_cast<char>(depth));
    ihdr.push_back(static_cast<char>(colour_type));
    // Compression method, filter method and no interlacing. The explicit length is needed, since a
    // plain literal would end at its first zero byte and leave the header too short.
    ihdr += std::string("\x00\x00\x00", 3);
    chunk("IHDR", ihdr);
    // Written in the caller's order, which must be PLTE before tRNS; both have to come before
    // IDAT.
    for (const auto& [type, data] : extra) chunk(type, data);
    chunk("IDAT", zlib_stored(raw));
    chunk("IEND", "");
    return png;
}

// A small PNG: a horizontal gradient between two colours, stored without compression.
std::string make_png(int w, int h, std::uint32_t rgb_a, std::uint32_t rgb_b) {
    std::string raw;
    for (int y = 0; y < h; ++y) {
        raw.push_back(0); // filter: none
        for (int x = 0; x < w; ++x) {
            for (int shift = 16; shift >= 0; shift -= 8) {
                const int a = static_cast<int>((rgb_a >> shift) & 0xFF), b = static_cast<int>((rgb_b >> shift) & 0xFF);
                // Integer interpolation that hits both ends exactly: with w = 8, x = 0 gives a and
                // x = 7 gives a + (b - a) * 7 / 7 = b. The lower bound of 1 avoids a division by
                // zero for a picture one pixel wide.
                raw.push_back(static_cast<char>(a + (b - a) * x / std::max(1, w - 1)));
            }
        }
    }
    return png_file(w, h, 8, 2, raw);
}

// A paletted PNG with 4 bits a pixel: `pixel(x, y)` gives the palette index; index 0 is
// transparent when `clear0` is set. Small enough for thousands of pictures in a benchmark folder.
template <typename F>
std::string make_indexed_png(int w, int h, const std::vector<std::uint32_t>& palette, bool clear0, F&& pixel) {
    std::string raw;
    for (int y = 0; y < h; ++y) {
        raw.push_back(0);
        for (int x = 0; x < w; x += 2) {
            // The left pixel goes into the high half of the byte. With an odd width the last byte
            // has no right pixel, and its low half is padded with 0 without asking `pixel` for a
            // column outside the picture.
            const int hi = pixel(x, y) & 0xF, lo = x + 1 < w ? pixel(x + 1, y) & 0xF : 0;
            raw.push_back(static_cast<char>((hi << 4) | lo));
        }
    }
    std::string plte;
    for (std::uint32_t c : palette) {
        plte.push_back(static_cast<char>((c >> 16) & 0xFF));
        plte.push_back(static_cast<char>((c >> 8) & 0xFF));
        plte.push_back(static_cast<char>(c & 0xFF));
    }
    std::vector<std::pair<std::string_view, std::string>> extra{{"PLTE", plte}};
    // One alpha byte covers index 0 only; palette entries without an alpha byte count as opaque.
    if (clear0) extra.emplace_back("tRNS", std::string(1, '\0'));
    return png_file(w, h, 4, 3, raw, extra);
}

// A vivid colour for a random 24-bit value: its hue from the value, bright and saturated, so
// neighbouring cards differ at a glance.
std::uint32_t vivid(std::uint32_t seed) {
    const double hue = static_cast<double>(seed % 360), s = 0.55 + static_cast<double>((seed >> 9) % 40) / 100.0;
    const double v = 0.78 + static_cast<double>((seed >> 17) % 22) / 100.0;
    const double c = v * s, hp = hue / 60.0, x = c * (1 - std::abs(std::fmod(hp, 2.0) - 1)), m = v - c;
    double r = 0, g = 0, b = 0;
    // Each sixth of the colour circle has one channel at c, one at x and one at zero; m is added
    // to all three afterwards to reach the brightness.
    if (hp < 1) r = c, g = x;
    else if (hp < 2) r = x, g = c;
    else if (hp < 3) g = c, b = x;
    else if (hp < 4) g = x, b = c;
    else if (hp < 5) r = x, b = c;
    else r = c, b = x;
    auto byte = [&](double f) { return static_cast<std::uint32_t>(std::lround((f + m) * 255)); };
    return (byte(r) << 16) | (byte(g) << 8) | byte(b);
}

// Scales each channel by itself and drops the fraction: 199 at 0.6 gives 119. The clamp keeps
// factors above 1 from overflowing into the next channel.
std::uint32_t scale_rgb(std::uint32_t rgb, double f) {
    std::uint32_t out = 0;
    for (int shift = 16; shift >= 0; shift -= 8)
        out |= static_cast<std::uint32_t>(std::clamp(((rgb >> shift) & 0xFF) * f, 0.0, 255.0)) << shift;
    return out;
}

// A car's preview: a side view in the skin's colour on a studio backdrop. The body's shape and its
// stripes follow `shape` (from the car), the colour follows the skin.
std::string car_preview(std::uint32_t colour, std::uint32_t shape) {
    constexpr int W = 96, H = 54;
    // The pixel function returns positions in this list, so its order matters: 0 to 3 backdrop, 2
    // to 4 floor, 5 body, 6 its darker lower edge, 7 white marking, 8 tyre, 9 hub, 10 glass, 11
    // stripes in the inverted colour.
    const std::vector<std::uint32_t> pal = {0x14161c, 0x1a1d25, 0x20242e, 0x272c38, 0x30364a, colour,
                                            scale_rgb(colour, 0.6), 0xf2f2f2, 0x0c0c0e, 0x6a7388, 0x111217,
                                            scale_rgb(colour ^ 0xffffff, 0.9)};
    // Each measure takes its own bits of `shape`, so roof, cabin, stripes and wheels vary
    // independently. The roof lies at row 14 to 20, counted from the top, so a larger value means
    // a lower car.
    const int roof = 14 + static_cast<int>(shape % 7);           // roof height
    const int cabin_front = 40 + static_cast<int>((shape >> 3) % 10);
    const int cabin_back = 20 + static_cast<int>((shape >> 7) % 12);
    const int stripes = static_cast<int>((shape >> 11) % 4);      // none, one, two, number roundel
    const int wheel_r = 6 + static_cast<int>((shape >> 14) % 2);
    return make_indexed_png(W, H, pal, false, [&](int x, int y) {
        // The wheels are tested first because the first match wins; tested after the body, their
        // upper halves would be painted over.
        for (int cx : {27, 70})
            if ((x - cx) * (x - cx) + (y - 38) * (y - 38) <= wheel_r * wheel_r)
                return (x - cx) * (x - cx) + (y - 38) * (y - 38) <= 4 ? 9 : 8;
        const bool lower = y >= 27 && y <= 38 && x >= 10 + std::max(0, 30 - y) && x <= 86 - std::max(0, 29 - y);
        // The cabin grows by one pixel on each side for every row below the roof, which gives
        // sloping windscreens.
        const int slope_front = cabin_front + (y - roof) , slope_back = cabin_back - (y - roof);
        const bool cabin = y >= roof && y < 27 && x >= slope_back && x <= slope_front;
        if (cabin) {
            // The glass keeps two pixels away from the cabin's slopes and roof, and the middle
            // column stays body-coloured as a pillar.
            const bool glass = y >= roof + 2 && y < 25 && x >= slope_back + 2 && x <= slope_front - 2 &&
                               x != (cabin_back + cabin_front) / 2;
            return glass ? 10 : 5;
        }
        if (lower) {
            if (stripes == 1 && y >= 31 && y <= 32) return 7;
            if (stripes == 2 && (y == 30 || y == 34)) return 11;
            if (stripes == 3 && (x - 48) * (x - 48) + (y - 32) * (y - 32) <= 12) return 7;
            return y >= 36 ? 6 : 5;
        }
        // Bands of four rows that get darker towards the bottom: rows 44 to 47 give 4, rows 48 to
        // 51 give 3, the rest 2.
        if (y >= 44) return 4 - std::min(2, (y - 44) / 4);        // floor
        return std::min(3, y / 12);                               // backdrop
    });
}

// A skin's livery swatch: its colour in one of a few patterns.
std::string livery_swatch(std::uint32_t colour, std::uint32_t pattern) {
    const std::vector<std::uint32_t> pal = {colour, scale_rgb(colour, 0.55), 0xf0f0f0};
    const int kind = static_cast<int>(pattern % 4);
    return make_indexed_png(16, 16, pal, false, [&](int x, int y) {
        switch (kind) {
        case 0: return (x + y) % 8 < 4 ? 0 : 1;
        case 1: return y >= 6 && y <= 9 ? 2 : 0;
        case 2: return (x / 4 + y / 4) % 2;
        default: return x >= 7 && x <= 8 ? 2 : (y > 10 ? 1 : 0);
        }
    });
}

// A track's preview: sky, hills and ground whose colours and skyline follow `seed`.
std::string track_preview(std::uint32_t ground, std::uint32_t seed) {
    constexpr int W = 96, H = 54;
    const std::uint32_t sky = vivid(seed * 7 + 200);
    const std::vector<std::uint32_t> pal = {scale_rgb(sky, 0.55), scale_rgb(sky, 0.7), scale_rgb(sky, 0.85),
                                            scale_rgb(ground, 0.45), scale_rgb(ground, 0.6), 0x2a2a2e, 0xe8e8e8};
    // Two waves of different length are added for the skyline. It stays between rows 15 and 33, so
    // the hills never reach down to the road, which starts at row 38.
    const double f1 = 0.05 + (seed % 7) * 0.02, f2 = 0.11 + ((seed >> 3) % 5) * 0.03, ph = (seed >> 6) % 100;
    return make_indexed_png(W, H, pal, false, [&](int x, int y) {
        const double hill = 24 + 6 * std::sin(x * f1 + ph) + 3 * std::sin(x * f2 + ph * 0.3);
        // Tested before the ground, which would otherwise cover the road. The line on row 41 is
        // dashed, six pixels on and six off.
        if (y >= 38 && y <= 44) return (y == 41 && (x / 6) % 2 == 0) ? 6 : 5; // the road with its line
        if (y > hill) return y > 44 ? 4 : 3;
        return std::min(2, y / 9);
    });
}

// A layout's outline: a closed loop on a clear background whose shape follows `seed`.
std::string track_outline(std::uint32_t seed) {
    constexpr int S = 64;
    const std::vector<std::uint32_t> pal = {0x000000, 0xffffff, 0xff4d2e};
    // Both wave counts are whole numbers, so the radius after a full turn equals the one at the
    // start and the loop closes.
    const int k1 = 2 + static_cast<int>(seed % 3), k2 = 3 + static_cast<int>((seed >> 2) % 4);
    const double a1 = 0.12 + ((seed >> 5) % 10) * 0.02, a2 = 0.05 + ((seed >> 9) % 8) * 0.02;
    const double p1 = ((seed >> 12) % 628) / 100.0, p2 = ((seed >> 20) % 628) / 100.0;
    const double sx = 1.0 + ((seed >> 24) % 5) * 0.12;
    std::array<unsigned char, S * S> px{};
    // Steps of half a degree, close enough together for the round brush below to leave no gaps.
    for (int i = 0; i < 720; ++i) {
        const double t = i * 3.14159265358979 / 360;
        const double r = 20 * (1 + a1 * std::sin(k1 * t + p1) + a2 * std::cos(k2 * t + p2));
        // The clamp flattens wide shapes at 29 pixels from the centre, so the brush still fits
        // inside the 64 by 64 picture.
        const double cx = 32 + std::clamp(r * std::cos(t) * sx, -29.0, 29.0);
        const double cy = 32 + std::clamp(r * std::sin(t) / sx, -29.0, 29.0);
        for (int y = static_cast<int>(cy) - 2; y <= static_cast<int>(cy) + 2; ++y)
            for (int x = static_cast<int>(cx) - 2; x <= static_cast<int>(cx) + 2; ++x) {
                if (x < 0 || y < 0 || x >= S || y >= S || (x - cx) * (x - cx) + (y - cy) * (y - cy) > 2.6) continue;
                auto& p = px[static_cast<std::size_t>(y * S + x)];
                // The first colour to reach a pixel stays, so the end of the loop cannot paint
                // over the start line, which covers the first 24 steps, or 12 degrees.
                if (p == 0) p = i < 24 ? 2 : 1; // the start line in colour
            }
    }
    return make_indexed_png(S, S, pal, true, [&](int x, int y) { return px[static_cast<std::size_t>(y * S + x)]; });
}

// Collects failures so that the generator need not check each call: the first error is kept, and
// callers look at error() in their loops and once at the end.
class Writer {
public:
    // Does nothing after an earlier failure. Missing parent folders are created, and an existing
    // file is replaced, which the broken track descriptions rely on. Binary mode keeps line ends
    // and UTF-16 bytes as given.
    bool write(const fs::path& path, std::string_view bytes) {
        if (!error_.empty()) return false;
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (ec || !f) error_ = "cannot write " + vyre::platform::path_utf8(path);
        return error_.empty();
    }
    // An existing folder is no error. Unlike write, it still tries after a failure, but the first
    // message is kept.
    bool mkdir(const fs::path& path) {
        std::error_code ec;
        fs::create_directories(path, ec);
        if (ec && error_.empty()) error_ = "cannot create " + vyre::platform::path_utf8(path) + ": " + ec.message();
        return error_.empty();
    }
    const std::string& error() const { return error_; }

private:
    std::string error_;
};

// Escapes only quotes and backslashes. Other bytes pass unchanged, so UTF-8 such as "España"
// survives, but a text with control characters would give invalid JSON.
std::string json_quote(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

// Right for ASCII only: each character becomes itself followed by a zero byte, so the bytes of a
// longer UTF-8 sequence would turn into separate wrong characters.
std::string utf16le_with_bom(std::string_view ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

// Writes a description that always parses, yet mixes the forms a reader must cope with: numbers as
// text with units, a year with or without quotes, a dash for an unknown speed. An empty `parent`
// leaves that key out.
std::string car_description(Rng& rng, std::string_view brand, std::string_view model, int index, bool drift,
                            std::string_view parent) {
    const int bhp = 90 + rng.below(700);
    const int weight = 800 + rng.below(900);
    std::string tags = "[";
    tags += drift ? "\"#Drift\"" : "\"street\"";
    if (rng.chance(50)) tags += ", \"rwd\"";
    // A tag with spaces around it and a number among the strings, to try the reader's trimming and
    // type checks.
    if (rng.chance(20)) tags += ", \" manual \", 5";
    tags += "]";
    std::string d = "{\n";
    d += "  \"name\": " + json_quote(std::string(brand) + " " + std::string(model) + " #" + std::to_string(index)) + ",\n";
    d += "  \"brand\": " + json_quote(brand) + ",\n";
    d += "  \"class\": " + json_quote(rng.pick(kClasses)) + ",\n";
    if (!parent.empty()) d += "  \"parent\": " + json_quote(parent) + ",\n";
    d += "  \"tags\": " + tags + ",\n";
    d += "  \"specs\": {\n";
    d += "    \"bhp\": \"" + std::to_string(bhp) + " bhp\",\n";
    d += "    \"torque\": \"" + std::to_string(100 + rng.below(600)) + " Nm\",\n";
    // Puts a comma between the thousands. Adding 1000 and cutting the first digit keeps the zeros:
    // 1005 gives "1," and then "005", where a plain remainder would give "1,5".
    const std::string weight_text = weight >= 1000 ? std::to_string(weight / 1000) + "," + std::to_string(1000 + weight % 1000).substr(1)
                                                   : std::to_string(weight);
    d += "    \"weight\": \"" + weight_text + " kg\",\n";
    d += "    \"topspeed\": \"" + (rng.chance(10) ? std::string("-") : std::to_string(180 + rng.below(180)) + " km/h") + "\"";
    // The ratio is drawn on its own and does not follow from the weight and power above.
    if (rng.chance(30)) d += ",\n    \"pwratio\": \"" + std::to_string(2 + rng.below(6)) + ".1 kg/hp\"";
    d += "\n  },\n";
    d += "  \"year\": " + (rng.chance(30) ? "\"" + std::to_string(1970 + rng.below(54)) + "\"" : std::to_string(1970 + rng.below(54))) + ",\n";
    d += "  \"country\": " + json_quote(rng.pick(kCountries)) + ",\n";
    d += "  \"description\": \"A generated car for testing.<br><br>It has " + std::to_string(bhp) + " bhp.\",\n";
    d += "  \"author\": \"Vyre test generator\",\n";
    d += "  \"version\": \"1." + std::to_string(rng.below(10)) + "\"\n";
    d += "}\n";
    return d;
}

} // namespace

// Checks the target, then writes cars, tracks, weather and the optional parts in that order. After
// a failure the files written so far stay in `root`, so a second attempt on the same folder is
// refused until it is emptied.
std::expected<void, std::string> make_fake_game(const fs::path& root, const FakeGameOptions& o) {
    std::error_code ec;
    if (fs::exists(root, ec) && !fs::is_empty(root, ec))
        return std::unexpected("refusing to write into " + vyre::platform::path_utf8(root) + ": the folder is not empty");
    // Shared by all the loops below. `images` adds draws, so switching it changes later names as
    // well; `odd_cases` draws nothing and leaves the other content alone.
    Rng rng(o.seed);
    Writer w;
    w.mkdir(root / "apps" / "lua");
    w.mkdir(root / "system" / "cfg");
    w.write(root / "acs.exe", "");
    w.write(root / "AssettoCorsa.exe", "");
    const fs::path cars = root / "content" / "cars";
    const fs::path tracks = root / "content" / "tracks";
    w.mkdir(cars);
    w.mkdir(tracks);

    // Filled by the car loop and written only after it, together with the fixed lines.
    std::string guids;
    for (int i = 0; i < o.cars && w.error().empty(); ++i) {
        const std::string_view brand = rng.pick(kBrands);
        const std::string_view model = rng.pick(kModels);
        const bool kunos = rng.chance(25);
        const bool drift = rng.chance(30);
        std::string lower_brand(brand);
        // The cast to unsigned char is needed because tolower is undefined for negative values.
        for (char& c : lower_brand) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        char num[16];
        std::snprintf(num, sizeof num, "%04d", i);
        // The index at the end keeps ids unique even when brand and model repeat: Ferrari, f40 and
        // index 12 can give "ks_ferrari_f40_0012".
        const std::string id = (kunos ? "ks_" : "") + lower_brand + "_" + std::string(model) + (drift && rng.chance(50) ? "_drift_" : "_") + num;
        const fs::path dir = cars / id;
        if (!kunos && rng.chance(20)) guids += "{" + std::to_string(rng.next() % 100000) + "} event:/cars/" + id + "/engine_ext\r\n";

        // Built even when an odd case below replaces it, so that the number of draws, and with it
        // every later car, is the same with and without odd cases.
        std::string desc = car_description(rng, brand, model, i, drift, i > 0 && rng.chance(10) ? "parent_car" : "");
        std::string bytes = desc;
        if (o.odd_cases) {
            // Fixed positions instead of chance, so a test knows which car is odd: the default 40
            // cars hold the raw line break at 3 and 28, the UTF-16 file at 17. Fewer than 20 cars
            // do not cover all the cases.
            switch (i % 25) {
            case 3: // raw line break and tab inside a string, trailing comma
                bytes = "{\"name\": \"" + std::string(brand) + " raw " + num + "\", \"description\": \"first line\n\tsecond line\",}";
                break;
            case 7: bytes = "\xEF\xBB\xBF" + desc; break;
            case 11: bytes = "[\"array\", \"form\"]"; break;
            case 13: bytes = "this is not JSON " + std::string(num); break;
            case 17: bytes = utf16le_with_bom("{\"name\": \"UTF-16 car " + std::string(num) + "\"}"); break;
            case 19: bytes = "// comment\n{name: 'Single " + std::string(num) + "', tags: ['drift',], year: 0x7C6,}"; break;
            default: break;
            }
        }
        w.write(dir / "ui" / "ui_car.json", bytes);
        if (o.images && rng.chance(70)) w.write(dir / "ui" / "badge.png", make_png(8, 8, static_cast<std::uint32_t>(rng.next() & 0xFFFFFF), 0xFFFFFF));

        for (int s = 0; s < o.skins_per_car; ++s) {
            const std::string skin = std::string(rng.pick(kSkinWords)) + "_" + std::to_string(s);
            const fs::path sdir = dir / "skins" / skin;
            // Of ten values, six give a normal description, two an empty name with the priority as
            // text, one a broken file and one no description. Without odd cases the broken one
            // becomes a folder without a description too.
            const int kind = rng.below(10);
            if (kind < 6) {
                w.write(sdir / "ui_skin.json", "{\"skinname\": " + json_quote(skin) + ", \"priority\": " + std::to_string(rng.below(5)) + "}");
            } else if (kind < 8) {
                w.write(sdir / "ui_skin.json", "{\"skinname\": \"\", \"priority\": \"" + std::to_string(rng.below(12)) + "\"}");
            } else if (kind < 9 && o.odd_cases) {
                w.write(sdir / "ui_skin.json", "{ broken");
            } else {
                w.mkdir(sdir);
            }
            if (o.images) {
                // The preview is a PNG under the game's usual name: browsers and the web view go by
                // the bytes, not by the name.
                const std::uint32_t colour = vivid(static_cast<std::uint32_t>(rng.next() & 0xFFFFFF));
                // The shape comes from the car's id and the colour from the skin's draw, so all
                // skins of a car show the same body. The swatch pattern follows the skin's name
                // and takes the same colour.
                w.write(sdir / "preview.jpg", car_preview(colour, crc32(id)));
                w.write(sdir / "livery.png", livery_swatch(colour, crc32(skin)));
            }
        }
    }
    if (o.odd_cases && o.cars > 0) {
        w.write(cars / "zz_dlc_only" / "ui" / "dlc_ui_car.json", "{}");
        w.mkdir(cars / "zz_empty_folder");
        w.write(cars / "readme.txt", "not a car");
    }

    for (int t = 0; t < o.tracks && w.error().empty(); ++t) {
        const std::string id = std::string(rng.chance(30) ? "ks_" : "") + std::string(rng.pick(kTrackNames)) + "_" + std::to_string(t);
        const fs::path dir = tracks / id;
        // The draw comes first and is spent even when the base layout is forced. With a count of
        // one or less the base is always made, so every track has at least one layout.
        const bool base = rng.chance(70) || o.layouts_per_track <= 1;
        auto layout_json = [&](std::string_view name) {
            std::string d = "{\n";
            if (!name.empty()) d += "  \"name\": " + json_quote(name) + ",\n";
            d += "  \"description\": \"<p>Generated track.</p>\",\n";
            d += "  \"tags\": [\"circuit\", \"" + std::string(rng.chance(50) ? "drift" : "original") + "\"],\n";
            d += "  \"country\": " + json_quote(rng.pick(kCountries)) + ",\n";
            d += "  \"city\": \"Testville\",\n";
            // One draw per expression: the order of operands of '+' is not fixed.
            const bool text_length = rng.chance(50);
            // Both forms of the length are drawn although only one is used, so the choice does not
            // shift the draws that follow.
            const int km = 1 + rng.below(20);
            const int tenth = rng.below(10);
            const int metres = 1000 + rng.below(20000);
            d += "  \"length\": " + (text_length ? "\"" + std::to_string(km) + "." + std::to_string(tenth) + " km\"" : std::to_string(metres)) + ",\n";
            d += "  \"pitboxes\": " + (rng.chance(50) ? "\"" + std::to_string(8 + rng.below(40)) + "\"" : std::to_string(8 + rng.below(40))) + "\n";
            d += "}\n";
            return d;
        };
        // The skyline follows the track's id and is shared by its layouts, while the ground colour
        // is drawn for each. The outline also takes in the folder's name, so layouts of one track
        // differ in shape.
        auto pictures = [&](const fs::path& ldir) {
            if (!o.images) return;
            const auto ground = vivid(static_cast<std::uint32_t>(rng.next() & 0xFFFFFF));
            w.write(ldir / "preview.png", track_preview(ground, crc32(id)));
            w.write(ldir / "outline.png", track_outline(crc32(vyre::platform::path_utf8(ldir.filename()) + id)));
        };
        int made = 0;
        if (base) {
            std::string name(id);
            name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
            w.write(dir / "ui" / "ui_track.json", layout_json(rng.chance(80) ? name : ""));
            pictures(dir / "ui");
            ++made;
        }
        // Fills up to the requested count, so a track without a base layout gets one sub-layout
        // more. After the six names the number is added to keep folders apart: l = 6 gives "gp6".
        for (int l = 0; made < o.layouts_per_track; ++l, ++made) {
            const std::string lid = std::string(kLayouts[static_cast<std::size_t>(l) % kLayouts.size()]) +
                                    (l >= static_cast<int>(kLayouts.size()) ? std::to_string(l) : "");
            w.write(dir / "ui" / lid / "ui_track.json", layout_json(rng.chance(50) ? "" : id + " " + lid));
            // The name after "models_" must equal the layout's folder under ui, which ties the two
            // together.
            w.write(dir / ("models_" + lid + ".ini"), "[MODEL_0]\nFILE=" + lid + ".kn5\n");
            pictures(dir / "ui" / lid);
        }
        if (o.odd_cases && t % 17 == 5) w.write(dir / "ui" / "ghost" / "ui_track.json", "{}"); // no models file
        // Has to come after the layouts: it replaces the good base description, or adds a broken
        // one where the track has no base layout. Track 9 is the first.
        if (o.odd_cases && t % 31 == 9) w.write(dir / "ui" / "ui_track.json", "{\"name\": broken");
    }
    if (o.odd_cases && o.tracks > 0) {
        w.write(tracks / "zz_no_ui" / "models.ini", "");
        w.write(tracks / "zz_dlc_track" / "ui" / "dlc_ui_track.json", "{}");
        w.mkdir(tracks / "zz_empty_track");
    }

    for (int i = 0; i < o.weathers && w.error().empty(); ++i) {
        const std::string id = std::to_string(i) + "_" + std::string(kWeathers[static_cast<std::size_t>(i) % kWeathers.size()]);
        const fs::path dir = root / "content" / "weather" / id;
        // One in four has a folder without weather.ini, one an empty name and a decimal comma, and
        // two a proper name with a space before the number.
        switch (i % 4) {
        case 0: w.mkdir(dir); break;
        case 1: w.write(dir / "weather.ini", "[LAUNCHER]\nNAME=\nTEMPERATURE_COEFF=0,8\n"); break;
        default:
            w.write(dir / "weather.ini", "[LAUNCHER]\nNAME=Weather " + std::to_string(i) + "\nTEMPERATURE_COEFF= 0." +
                                             std::to_string(1 + rng.below(9)) + "\n");
        }
    }
    // The fixed lines make sure the file holds a car event and one that belongs to no car, even
    // when no generated car added a line.
    w.write(root / "content" / "sfx" / "GUIDs.txt", guids + "{00000} event:/cars/abarth500/engine_ext\r\n{00001} event:/ui/click\r\n");

    if (o.benchmark) w.write(root / "content" / "benchmark" / "benchmark.acr", "fake benchmark replay\n");

    if (o.csp) {
        w.write(root / "dwrite.dll", "");
        w.write(root / "extension" / "config" / "data_manifest.ini",
                "[VERSION]\r\nSHADERS_PATCH=0.2.0\r\nSHADERS_PATCH_BUILD=2651\r\n");
        // A few module descriptions, so the patch's settings pages have something to show.
        const std::string cfg = "extension/config/";
        // In these files the text after a value's semicolon gives a label, then the allowed values
        // or range, and sometimes a condition on another key.
        w.write(root / (cfg + "extra_fx.ini"),
                "[\xE2\x84\xB9]\nFULLNAME = Extra FX\nORDER = 5\n\n[BASIC]\n; Basic\nENABLED = 1 ; Enabled; 0 or 1\n"
                "BRIGHTNESS = 1.2 ; Brightness; from 0 to 3, round to 0.1; only with ENABLED\n");
        w.write(root / (cfg + "grass_fx.ini"),
                "[RENDERING]\nQUALITY = 2 ; Grass quality; from 1 to 5\nDISTANCE = 80 ; (in metres); from 10 m to 200 m\n");
        w.write(root / (cfg + "particles_fx.ini"),
                "[SMOKE]\n; Smoke\nENABLED = 1 ; Smoke; 0 or 1\nUSE_DOWNSCALING = 1 ; Downscaling; 0 or 1\n"
                "QUANTITY_SCALE = 0.8 ; Quantity; from 0 to 2\nLONG_LASTING_SMOKE = 0 ; Long lasting; 0 or 1; visible with ENABLED = 1\n");
        w.write(root / (cfg + "gamepad_fx.ini"),
                "[ADVANCED_GAMEPADS]\n; Gamepads\nENABLED = 1 ; Advanced gamepads; 0 or 1\n"
                "[JOYPAD_ASSIST]\nSTEER_ASSIST = 1.0 ; Steering assist; from 0 to 2\n");
    }
    // The single place where failures are reported; the loops above only stop early on an error.
    if (!w.error().empty()) return std::unexpected(w.error());
    return {};
}

// Matches whole file names, so the dlc_ files and weather.ini are left out, while broken
// descriptions are included. A missing content folder gives an empty list, and an error during the
// walk ends it with the files found so far.
std::vector<fs::path> description_files(const fs::path& root) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root / "content", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = vyre::platform::path_utf8(it->path().filename());
        if (name == "ui_car.json" || name == "ui_skin.json" || name == "ui_track.json" || name == "GUIDs.txt")
            out.push_back(it->path());
    }
    // The order in which a folder is walked is not specified, so sorting gives callers the same
    // order on every run.
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace vyre::tools
