#include "vyre/tools/fake_game.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <random>
#include <string_view>
#include <system_error>

namespace vyre::tools {

namespace fs = std::filesystem;

namespace {

// A small deterministic generator: the standard engines are fixed by the standard, the
// distributions are not, so values are taken from the raw engine output.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : engine_(seed) {}
    std::uint64_t next() { return engine_(); }
    int below(int n) { return n <= 0 ? 0 : static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
    bool chance(int percent) { return below(100) < percent; }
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

// A tiny baseline JPEG (16x9, one colour) for the skins' preview pictures.
constexpr unsigned char kPreviewJpeg[] = {
    0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01,
    0x00, 0x00, 0xff, 0xdb, 0x00, 0x43, 0x00, 0x10, 0x0b, 0x0c, 0x0e, 0x0c, 0x0a, 0x10, 0x0e, 0x0d, 0x0e, 0x12,
    0x11, 0x10, 0x13, 0x18, 0x28, 0x1a, 0x18, 0x16, 0x16, 0x18, 0x31, 0x23, 0x25, 0x1d, 0x28, 0x3a, 0x33, 0x3d,
    0x3c, 0x39, 0x33, 0x38, 0x37, 0x40, 0x48, 0x5c, 0x4e, 0x40, 0x44, 0x57, 0x45, 0x37, 0x38, 0x50, 0x6d, 0x51,
    0x57, 0x5f, 0x62, 0x67, 0x68, 0x67, 0x3e, 0x4d, 0x71, 0x79, 0x70, 0x64, 0x78, 0x5c, 0x65, 0x67, 0x63, 0xff,
    0xdb, 0x00, 0x43, 0x01, 0x11, 0x12, 0x12, 0x18, 0x15, 0x18, 0x2f, 0x1a, 0x1a, 0x2f, 0x63, 0x42, 0x38, 0x42,
    0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63,
    0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63,
    0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0xff, 0xc0, 0x00, 0x11,
    0x08, 0x00, 0x09, 0x00, 0x10, 0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xff, 0xc4, 0x00,
    0x15, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x04, 0xff, 0xc4, 0x00, 0x14, 0x10, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xc4, 0x00, 0x14, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0xff, 0xc4, 0x00, 0x14, 0x11, 0x01, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff, 0xda, 0x00, 0x0c,
    0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3f, 0x00, 0x80, 0x03, 0x83, 0xdf, 0xff, 0xd9,
};

std::uint32_t crc32(std::string_view data) {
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
    for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void put_be32(std::string& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
}

// A small PNG: a horizontal gradient between two colours, stored without compression.
std::string make_png(int w, int h, std::uint32_t rgb_a, std::uint32_t rgb_b) {
    std::string raw;
    for (int y = 0; y < h; ++y) {
        raw.push_back(0); // filter: none
        for (int x = 0; x < w; ++x) {
            for (int shift = 16; shift >= 0; shift -= 8) {
                const int a = static_cast<int>((rgb_a >> shift) & 0xFF), b = static_cast<int>((rgb_b >> shift) & 0xFF);
                raw.push_back(static_cast<char>(a + (b - a) * x / std::max(1, w - 1)));
            }
        }
    }
    std::string z = "\x78\x01";
    std::uint32_t s1 = 1, s2 = 0;
    for (unsigned char b : raw) {
        s1 = (s1 + b) % 65521;
        s2 = (s2 + s1) % 65521;
    }
    for (std::size_t at = 0; at < raw.size() || at == 0; at += 65535) {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
        z.push_back(at + n >= raw.size() ? 1 : 0);
        z.push_back(static_cast<char>(n & 0xFF));
        z.push_back(static_cast<char>(n >> 8));
        z.push_back(static_cast<char>(~n & 0xFF));
        z.push_back(static_cast<char>((~n >> 8) & 0xFF));
        z.append(raw, at, n);
        if (raw.empty()) break;
    }
    put_be32(z, (s2 << 16) | s1);

    std::string png = "\x89PNG\r\n\x1a\n";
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
    ihdr += std::string("\x08\x02\x00\x00\x00", 5); // 8-bit RGB
    chunk("IHDR", ihdr);
    chunk("IDAT", z);
    chunk("IEND", "");
    return png;
}

class Writer {
public:
    bool write(const fs::path& path, std::string_view bytes) {
        if (!error_.empty()) return false;
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (ec || !f) error_ = "cannot write " + path.string();
        return error_.empty();
    }
    bool mkdir(const fs::path& path) {
        std::error_code ec;
        fs::create_directories(path, ec);
        if (ec && error_.empty()) error_ = "cannot create " + path.string() + ": " + ec.message();
        return error_.empty();
    }
    const std::string& error() const { return error_; }

private:
    std::string error_;
};

std::string json_quote(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

std::string utf16le_with_bom(std::string_view ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

std::string car_description(Rng& rng, std::string_view brand, std::string_view model, int index, bool drift,
                            std::string_view parent) {
    const int bhp = 90 + rng.below(700);
    const int weight = 800 + rng.below(900);
    std::string tags = "[";
    tags += drift ? "\"#Drift\"" : "\"street\"";
    if (rng.chance(50)) tags += ", \"rwd\"";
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
    const std::string weight_text = weight >= 1000 ? std::to_string(weight / 1000) + "," + std::to_string(1000 + weight % 1000).substr(1)
                                                   : std::to_string(weight);
    d += "    \"weight\": \"" + weight_text + " kg\",\n";
    d += "    \"topspeed\": \"" + (rng.chance(10) ? std::string("-") : std::to_string(180 + rng.below(180)) + " km/h") + "\"";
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

std::expected<void, std::string> make_fake_game(const fs::path& root, const FakeGameOptions& o) {
    std::error_code ec;
    if (fs::exists(root, ec) && !fs::is_empty(root, ec))
        return std::unexpected("refusing to write into " + root.string() + ": the folder is not empty");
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

    std::string guids;
    for (int i = 0; i < o.cars && w.error().empty(); ++i) {
        const std::string_view brand = rng.pick(kBrands);
        const std::string_view model = rng.pick(kModels);
        const bool kunos = rng.chance(25);
        const bool drift = rng.chance(30);
        std::string lower_brand(brand);
        for (char& c : lower_brand) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        char num[16];
        std::snprintf(num, sizeof num, "%04d", i);
        const std::string id = (kunos ? "ks_" : "") + lower_brand + "_" + std::string(model) + (drift && rng.chance(50) ? "_drift_" : "_") + num;
        const fs::path dir = cars / id;
        if (!kunos && rng.chance(20)) guids += "{" + std::to_string(rng.next() % 100000) + "} event:/cars/" + id + "/engine_ext\r\n";

        std::string desc = car_description(rng, brand, model, i, drift, i > 0 && rng.chance(10) ? "parent_car" : "");
        std::string bytes = desc;
        if (o.odd_cases) {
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
                w.write(sdir / "preview.jpg", std::string_view(reinterpret_cast<const char*>(kPreviewJpeg), sizeof kPreviewJpeg));
                const auto colour = static_cast<std::uint32_t>(rng.next() & 0xFFFFFF);
                w.write(sdir / "livery.png", make_png(8, 8, colour, colour ^ 0x404040));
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
            const int km = 1 + rng.below(20);
            const int tenth = rng.below(10);
            const int metres = 1000 + rng.below(20000);
            d += "  \"length\": " + (text_length ? "\"" + std::to_string(km) + "." + std::to_string(tenth) + " km\"" : std::to_string(metres)) + ",\n";
            d += "  \"pitboxes\": " + (rng.chance(50) ? "\"" + std::to_string(8 + rng.below(40)) + "\"" : std::to_string(8 + rng.below(40))) + "\n";
            d += "}\n";
            return d;
        };
        auto pictures = [&](const fs::path& ldir) {
            if (!o.images) return;
            w.write(ldir / "preview.png", make_png(16, 9, static_cast<std::uint32_t>(rng.next() & 0xFFFFFF), 0x202020));
            w.write(ldir / "outline.png", make_png(16, 9, 0xFFFFFF, 0x000000));
        };
        int made = 0;
        if (base) {
            std::string name(id);
            name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
            w.write(dir / "ui" / "ui_track.json", layout_json(rng.chance(80) ? name : ""));
            pictures(dir / "ui");
            ++made;
        }
        for (int l = 0; made < o.layouts_per_track; ++l, ++made) {
            const std::string lid = std::string(kLayouts[static_cast<std::size_t>(l) % kLayouts.size()]) +
                                    (l >= static_cast<int>(kLayouts.size()) ? std::to_string(l) : "");
            w.write(dir / "ui" / lid / "ui_track.json", layout_json(rng.chance(50) ? "" : id + " " + lid));
            w.write(dir / ("models_" + lid + ".ini"), "[MODEL_0]\nFILE=" + lid + ".kn5\n");
            pictures(dir / "ui" / lid);
        }
        if (o.odd_cases && t % 17 == 5) w.write(dir / "ui" / "ghost" / "ui_track.json", "{}"); // no models file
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
        switch (i % 4) {
        case 0: w.mkdir(dir); break;
        case 1: w.write(dir / "weather.ini", "[LAUNCHER]\nNAME=\nTEMPERATURE_COEFF=0,8\n"); break;
        default:
            w.write(dir / "weather.ini", "[LAUNCHER]\nNAME=Weather " + std::to_string(i) + "\nTEMPERATURE_COEFF= 0." +
                                             std::to_string(1 + rng.below(9)) + "\n");
        }
    }
    w.write(root / "content" / "sfx" / "GUIDs.txt", guids + "{00000} event:/cars/abarth500/engine_ext\r\n{00001} event:/ui/click\r\n");

    if (o.benchmark) w.write(root / "content" / "benchmark" / "benchmark.acr", "fake benchmark replay\n");

    if (o.csp) {
        w.write(root / "dwrite.dll", "");
        w.write(root / "extension" / "config" / "data_manifest.ini",
                "[VERSION]\r\nSHADERS_PATCH=0.2.0\r\nSHADERS_PATCH_BUILD=2651\r\n");
        // A few module descriptions, so the patch's settings pages have something to show.
        const std::string cfg = "extension/config/";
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
    if (!w.error().empty()) return std::unexpected(w.error());
    return {};
}

std::vector<fs::path> description_files(const fs::path& root) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root / "content", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name == "ui_car.json" || name == "ui_skin.json" || name == "ui_track.json" || name == "GUIDs.txt")
            out.push_back(it->path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace vyre::tools
