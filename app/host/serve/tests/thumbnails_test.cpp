/*
 * Checks how Thumbnails turns an original picture and an asked width into a smaller picture kept
 * in a cache folder. The tests write originals made from a computed gradient into a fresh
 * temporary folder, call picture(), and then look at the answer, at the files in the cache folder
 * and at made(), which counts the pictures produced. Together these tell a cached answer from a
 * new one. Where no smaller picture can or need be made, the original's bytes and type must come
 * back instead of an error.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/host/thumbnails.hpp"
#include "picture_codec.hpp"
#include "vyre/testing/temp_home.hpp"

namespace app::host {
namespace {
namespace fs = std::filesystem;
using vyre::testing::make_temp_dir;
using vyre::testing::names_in;
using vyre::testing::read_text;
using vyre::testing::write_text;

// A picture with something in it: a diagonal gradient, and with alpha a transparent left half.
Pixels gradient(int w, int h, int channels) {
    Pixels p{w, h, channels, {}};
    p.data.resize(static_cast<size_t>(w) * h * channels);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Rows follow each other without padding, so pixel (x, y) starts at (y * w + x) *
            // channels. The cast widens the product before it is multiplied.
            unsigned char* px = &p.data[(static_cast<size_t>(y) * w + x) * channels];
            // Since x stays below w this ends at 254 at most: for w = 1920 the last column gives
            // 1919 * 255 / 1920 = 254. It therefore fits a byte at any width.
            px[0] = static_cast<unsigned char>(x * 255 / w);
            px[1] = static_cast<unsigned char>(y * 255 / h);
            px[2] = 90;
            if (channels == 4) px[3] = x < w / 2 ? 0 : 255;
        }
    return p;
}

std::string jpeg(int w, int h) { return *encode_jpeg(gradient(w, h, 3), 90); }
std::string png(int w, int h, int channels) { return *encode_png(gradient(w, h, channels)); }

// The file must have been written before this is called, because fs::canonical throws for a path
// that does not exist.
AssetFile original(const fs::path& path, std::string type) { return AssetFile{fs::canonical(path), std::move(type)}; }

struct Made {
    fs::path dir;
    fs::path file;
    Thumbnails cache;
    // Members are initialised in the order they are declared, so dir must stay first: the other
    // two are built from it.
    explicit Made(const char* name) : dir(make_temp_dir(name)), file(dir / "car/skins/red/preview.jpg"), cache(dir / "cache") {}
};

TEST(Thumbnails, WidthsAndQueries) {
    struct Case { int asked, made; };
    // Widths are rounded up to a fixed step, so nearby requests share one picture. 0 means that no
    // smaller picture is to be made, and it covers both nonsense such as -5 and anything above the
    // largest step, 1536.
    const Case widths[] = {{0, 0}, {-5, 0}, {1, 128}, {128, 128}, {129, 256}, {520, 768}, {1536, 1536}, {1537, 0}};
    for (const auto& c : widths) EXPECT_EQ(thumbnail_width(c.asked), c.made) << c.asked;

    struct Query { const char* query; int width; };
    // The value must be a whole positive number that fits an int: "12px" gives 0, not 12. Rounding
    // is not done here, so 640 comes back as 640 although no picture of that width is made.
    const Query queries[] = {
        {"width=512", 512}, {"?width=640", 640}, {"a=1&width=96&b", 96}, {"", 0}, {"width=", 0},
        {"width=12px", 0},  {"width=-3", 0},     {"widths=5", 0},        {"width=99999999999", 0},
    };
    for (const auto& q : queries) EXPECT_EQ(width_from_query(q.query), q.width) << q.query;
}

TEST(Thumbnails, MakesACardSizePictureOnceAndLeavesTheOriginalAlone) {
    Made m("made");
    const std::string bytes = jpeg(1920, 1080);
    write_text(m.file, bytes);
    // Noted before the first request and compared at the end, so that even rewriting the original
    // with the same bytes would show.
    const auto before = fs::last_write_time(m.file);

    auto first = m.cache.picture(original(m.file, "image/jpeg"), 500);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->content_type, "image/jpeg");
    auto info = picture_info(first->bytes);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 512); // rounded up to the next fixed width
    EXPECT_EQ(info->height, 288); // the original's 16:9
    EXPECT_FALSE(info->alpha);
    EXPECT_LT(first->bytes.size(), bytes.size());
    EXPECT_EQ(m.cache.made(), 1u);
    const auto kept = names_in(m.dir / "cache");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].ends_with(".jpg"));

    // Asked again, by this cache and by one of a later run: the same file, made no more.
    auto again = m.cache.picture(original(m.file, "image/jpeg"), 512);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->bytes, first->bytes);
    EXPECT_EQ(m.cache.made(), 1u);
    // A second object on the same folder starts with a count of 0, so it can find the picture only
    // on disk. Asking for 400 leads to the same 512 step as 500 did.
    Thumbnails later(m.dir / "cache");
    auto found = later.picture(original(m.file, "image/jpeg"), 400);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->bytes, first->bytes);
    EXPECT_EQ(later.made(), 0u);

    // Another width is another picture.
    auto small = m.cache.picture(original(m.file, "image/jpeg"), 200);
    ASSERT_TRUE(small);
    EXPECT_EQ(picture_info(small->bytes)->width, 256);
    EXPECT_EQ(m.cache.made(), 2u);

    // The original keeps its bytes and time, and nothing is put beside it in its folder.
    EXPECT_EQ(read_text(m.file), bytes);
    EXPECT_EQ(fs::last_write_time(m.file), before);
    EXPECT_EQ(names_in(m.file.parent_path()), std::vector<std::string>{"preview.jpg"});
}

// A cached picture is good only for the state of the original it was made from. The count rises by
// one after each change, though path and width stay the same throughout.
TEST(Thumbnails, AChangedOriginalGetsANewPicture) {
    Made m("changed");
    write_text(m.file, jpeg(1920, 1080));
    ASSERT_TRUE(m.cache.picture(original(m.file, "image/jpeg"), 512));
    ASSERT_EQ(m.cache.made(), 1u);

    // The same bytes with a new modification time (a skin saved again).
    fs::last_write_time(m.file, fs::last_write_time(m.file) + std::chrono::hours(1));
    ASSERT_TRUE(m.cache.picture(original(m.file, "image/jpeg"), 512));
    EXPECT_EQ(m.cache.made(), 2u);

    // Another picture in its place: square now, and the answer follows it.
    write_text(m.file, jpeg(1000, 1000));
    auto now = m.cache.picture(original(m.file, "image/jpeg"), 512);
    ASSERT_TRUE(now);
    EXPECT_EQ(m.cache.made(), 3u);
    // The first original would give a height of 288 here, so 512 proves that the new picture was
    // read.
    EXPECT_EQ(picture_info(now->bytes)->height, 512);
}

TEST(Thumbnails, TransparentPicturesStayPng) {
    Made m("alpha");
    const fs::path badge = m.dir / "car/ui/badge.png";
    write_text(badge, png(600, 300, 4));
    // 200 is rounded up to 256, and the height follows the 2:1 shape: 300 * 256 / 600 = 128.
    auto made = m.cache.picture(original(badge, "image/png"), 200);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->content_type, "image/png");
    auto pixels = decode_picture(made->bytes, 4);
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->width, 256);
    EXPECT_EQ(pixels->height, 128);
    // Reads the fourth byte, alpha, of a pixel in the middle row, 64 of 128. The edge between
    // clear and solid lies near x = 128, so columns 10 and 250 are far from any blending done by
    // the scaling.
    const auto alpha_at = [&](int x) { return pixels->data[(static_cast<size_t>(64) * 256 + x) * 4 + 3]; };
    EXPECT_EQ(alpha_at(10), 0);    // still see-through on the left
    EXPECT_EQ(alpha_at(250), 255); // and solid on the right
    EXPECT_TRUE(names_in(m.dir / "cache")[0].ends_with(".png"));

    // An opaque PNG (a preview saved as PNG) is made a JPEG.
    const fs::path opaque = m.dir / "car/skins/red/preview.png";
    write_text(opaque, png(800, 450, 3));
    auto photo = m.cache.picture(original(opaque, "image/png"), 300);
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->content_type, "image/jpeg");
}

// Each case is answered with the original, byte for byte, for its own reason: unreadable data, too
// many pixels, nothing to gain, no usable width, a format not handled, or a rotation a smaller
// copy would have to take into account.
TEST(Thumbnails, AnswersTheOriginalWhenNoSmallerPictureIsMade) {
    // A PNG whose header claims 20000 x 100 pixels.
    std::string huge = png(64, 8, 3);
    // In a PNG the width is four big-endian bytes at offset 16, after the signature (8), the chunk
    // length (4) and the chunk name (4). 0x4e20 is 20000; the picture data behind it stays that of
    // a small picture.
    huge[16] = 0, huge[17] = 0, huge[18] = 0x4e, huge[19] = 0x20;
    // A JPEG whose Exif data says it is to be shown turned a quarter (a phone's photo).
    std::string turned = jpeg(1920, 1080);
    // Goes in after the two-byte start marker, where a JPEG's segments begin. The segment length
    // 0x22 = 34 counts itself and what follows, which with the two marker bytes makes 36. That
    // size is passed explicitly because the text contains zero bytes. The one entry is tag 0x0112,
    // orientation, with the value 6.
    turned.insert(2, std::string("\xff\xe1\x00\x22"
                                 "Exif\0\0"
                                 "MM\0\x2a\0\0\0\x08"
                                 "\0\x01"
                                 "\x01\x12\0\x03\0\0\0\x01\0\x06\0\0"
                                 "\0\0\0\0",
                                 36));
    // Makes sure the segment built by hand is understood, so that a failure in the last case is
    // not blamed on a bad sample.
    ASSERT_EQ(jpeg_orientation(turned), 6);
    struct Case { const char* what; std::string bytes; const char* name; const char* type; int width; };
    const Case cases[] = {
        {"damaged", "\xff\xd8\xff\xe0 not really a picture", "preview.jpg", "image/jpeg", 512},
        {"cut short", jpeg(1920, 1080).substr(0, 3000), "preview.jpg", "image/jpeg", 512},
        {"larger than the limit", huge, "preview.png", "image/png", 512},
        {"no wider than asked", jpeg(200, 100), "preview.jpg", "image/jpeg", 256},
        {"no width asked", jpeg(1920, 1080), "preview.jpg", "image/jpeg", 0},
        {"wider than any fixed width asked", jpeg(1920, 1080), "preview.jpg", "image/jpeg", 3000},
        {"another format", "GIF89a....", "preview.gif", "image/gif", 512},
        {"turned by its Exif data", turned, "preview.jpg", "image/jpeg", 512},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, so that an empty cache says something about this case alone.
        const fs::path dir = make_temp_dir("as-is");
        const fs::path file = dir / c.name;
        write_text(file, c.bytes);
        Thumbnails cache(dir / "cache");
        auto answer = cache.picture(original(file, c.type), c.width);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(answer->bytes, c.bytes);
        EXPECT_EQ(answer->content_type, c.type);
        EXPECT_EQ(cache.made(), 0u);
        // An attempt given up halfway must not leave a partial or temporary file either.
        EXPECT_TRUE(names_in(dir / "cache").empty());
        EXPECT_EQ(read_text(file), c.bytes);
    }
}

TEST(Thumbnails, ACacheThatCannotBeWrittenAnswersTheOriginal) {
    const fs::path dir = make_temp_dir("unwritable");
    const fs::path file = dir / "preview.jpg";
    const std::string bytes = jpeg(1920, 1080);
    write_text(file, bytes);
    // A plain file takes the folder's name, so the folder cannot be created there, whatever rights
    // the test runs with.
    write_text(dir / "cache", "a file where the cache folder should be");
    Thumbnails cache(dir / "cache");
    // The first round makes a picture, cannot store it and answers with the original. The second
    // answers with the original without making one, so made() stays at 1: it counts pictures made,
    // not pictures stored.
    for (int i = 0; i < 2; ++i) {
        auto answer = cache.picture(original(file, "image/jpeg"), 512);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(answer->bytes, bytes);
        EXPECT_EQ(answer->content_type, "image/jpeg");
    }
    EXPECT_EQ(cache.made(), 1u) << "tried once, then no more pictures made for nothing";
    EXPECT_EQ(read_text(file), bytes);
    EXPECT_EQ(read_text(dir / "cache"), "a file where the cache folder should be");
}

TEST(Thumbnails, ConcurrentRequestsLeaveOneWholePicture) {
    Made m("concurrent");
    write_text(m.file, jpeg(1920, 1080));
    // Given its full size up front, so the references the threads write through stay valid, and
    // each thread has an element of its own.
    std::vector<std::string> answers(4);
    {
        // Leaving the block joins the threads, so every answer is complete before it is read
        // below.
        std::vector<std::jthread> threads;
        for (auto& a : answers)
            threads.emplace_back([&] { a = m.cache.picture(original(m.file, "image/jpeg"), 768).value().bytes; });
    }
    // How many threads made the picture is left open, and made() is not checked. What counts is
    // that a single file remains and that it decodes as a whole.
    const auto kept = names_in(m.dir / "cache");
    ASSERT_EQ(kept.size(), 1u) << "no temporary files left behind";
    const std::string cached = read_text(m.dir / "cache" / kept[0]);
    EXPECT_EQ(picture_info(cached)->width, 768);
    EXPECT_TRUE(decode_picture(cached, 3));
    for (const auto& a : answers) EXPECT_EQ(a.size(), cached.size());
}

TEST(Thumbnails, TheCacheKeepsUnderItsSizeByDroppingTheOldest) {
    const fs::path dir = make_temp_dir("bounded");
    const fs::path file = dir / "preview.jpg";
    write_text(file, jpeg(1920, 1080));
    // The sizes of the pictures at three widths, made by a cache without a limit.
    const int widths[] = {1024, 768, 512};
    std::uintmax_t size[3];
    {
        Thumbnails sizes(dir / "sizes");
        for (int i = 0; i < 3; ++i) size[i] = sizes.picture(original(file, "image/jpeg"), widths[i])->bytes.size();
    }
    // The steps below rely on a wider picture taking more bytes, so this is checked, not assumed.
    ASSERT_GT(size[0], size[1]);
    // Room for any two but not all three: the oldest (the largest, made first) goes when the third
    // is made, which leaves the folder at three quarters of the limit.
    const std::uintmax_t limit = size[0] + size[1] + size[2] - 1;
    ASSERT_GE(size[2], limit / 8) << "each picture made is enough to look at the folder again";
    const fs::path cache_dir = dir / "cache";
    Thumbnails cache(cache_dir, limit);
    std::vector<fs::path> made;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(cache.picture(original(file, "image/jpeg"), widths[i]));
        // File names are not predicted: the one not seen before belongs to the picture just made.
        // Thus made[i] is the picture for widths[i].
        for (const auto& name : names_in(cache_dir))
            if (std::find(made.begin(), made.end(), cache_dir / name) == made.end()) made.push_back(cache_dir / name);
        // Holds in the third round too, although a file has been dropped by then, because made
        // keeps the paths of files that are gone.
        ASSERT_EQ(made.size(), static_cast<size_t>(i + 1));
        // Each one older than the next, whatever the clock's resolution.
        fs::last_write_time(made.back(), fs::file_time_type::clock::now() - std::chrono::hours(3 - i));
    }
    // When the third was made, the first was dated three hours back and the second two, so age
    // alone decides which one goes.
    EXPECT_FALSE(fs::exists(made[0]));
    EXPECT_TRUE(fs::exists(made[1]));
    EXPECT_TRUE(fs::exists(made[2]));
    // The one that went is made again when asked for.
    ASSERT_TRUE(cache.picture(original(file, "image/jpeg"), 1024));
    // Three made in the loop and one made again. A picture that had been kept would have left the
    // count at 3.
    EXPECT_EQ(cache.made(), 4u);
}

} // namespace
} // namespace app::host
