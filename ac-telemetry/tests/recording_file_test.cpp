/*
 * Pins the JSON file of one recorded drive: its exact text, where it is stored, what the reader
 * refuses, and how numbers turn into text and back. The same texts go through the quick parser and
 * the general one, which must agree on acceptance and on values. Below that, the hand-written
 * number routines are checked against the shared formatter and std::from_chars with many generated
 * values. Fixed seeds make the generators start from the same state on each run.
 */
#include "ac/telemetry/recording_file.hpp"

#include "canonical_scan.hpp"
#include "decimal.hpp"

#include <bit>
#include <random>

#include <ac/core/json.hpp>
#include <gtest/gtest.h>
#include <vyre/testing/temp_home.hpp>

namespace ac::telemetry {
namespace {

// Three samples whose values stress the float text: very small and very large ones, a negative
// zero, and 123456.7f, which uses nearly all the digits a float has. The two flags differ, so
// swapping them would be noticed.
Recording small() {
    Recording r;
    r.hz = 10.0f;
    r.speed = {0.0f, 12.0f, 99.9f};
    r.angle = {0.0f, -19.8f, 175.9f};
    r.steer = {-450.0f, 0.1f, 28.6f};
    r.gas = {0.13f, 1.0f, 0.0f};
    r.brake = {0.0f, 0.0f, 0.01f};
    r.gear = {-1, 0, 5};
    r.x = {-12.3f, 1.0e6f, 0.0001f};
    r.z = {1.5e-5f, 123456.7f, -0.0f};
    r.angle_ok = true;
    r.position_ok = false;
    return r;
}

TEST(RecordingFile, GoldenText) {
    // VYRE_TEST_DATA is a folder path set by the build. The golden file must match byte for byte,
    // so a final line feed added by an editor would fail the test.
    const std::string golden = vyre::testing::read_text(std::filesystem::path(VYRE_TEST_DATA) / "recording_golden.json");
    EXPECT_EQ(recording_to_text(small()), golden);
    // This equality cannot see the sign of the -0.0 in z; the text comparison above does.
    EXPECT_EQ(parse_recording(golden), small());
}

TEST(RecordingFile, WriteAndReadBack) {
    const auto dir = vyre::testing::make_temp_dir("appdata");
    // Only the path is worked out here. The start time becomes the file name as it is, minus sign
    // included.
    EXPECT_EQ(session_recording_path(dir, -5), dir / "sessions" / "-5.json");
    // The sessions folder is not made by the test, so the writer has to create it.
    ASSERT_TRUE(write_recording(dir, 1700000000, small()).has_value());
    EXPECT_EQ(read_recording(dir, 1700000000), small());
    EXPECT_FALSE(read_recording(dir, 1700000001).has_value());
    // The same second again replaces the file.
    Recording other = small();
    other.hz = 5.0f;
    ASSERT_TRUE(write_recording(dir, 1700000000, other).has_value());
    EXPECT_EQ(read_recording(dir, 1700000000)->hz, 5.0f);
    // A folder where the sessions folder should be.
    const auto bad = vyre::testing::make_temp_dir("bad");
    // A plain file now holds the name of the folder, so the folder cannot be made and the write
    // must report failure.
    vyre::testing::write_text(bad / "sessions", "x");
    EXPECT_FALSE(write_recording(bad, 1, small()).has_value());
}

// Unlike the history, where a bad line is skipped, one bad value here refuses the whole recording.
// The lists may differ in length, though, so a caller cannot take equal lengths for granted after
// reading. Gear is a signed 32-bit whole number: -2^31 is its lowest value and fits, 2^31 is one
// above its highest.
TEST(RecordingFile, ReaderTable) {
    const std::string good = recording_to_text(small());
    // Relies on the written text starting with { and ending with }, with nothing after it. Cases
    // can then put members before or after the body; an "hz" in front makes that member appear
    // twice.
    const std::string body = good.substr(1, good.size() - 2); // members without the braces
    struct Case {
        const char* name;
        std::string text;
        bool reads;
    } cases[] = {
        {"as written", good, true},
        {"whitespace around", " \r\n\t" + good + "\n ", true},
        {"an extra member", "{\"extra\":{\"a\":[1,{\"b\":null}]}," + body + "}", true},
        {"extra member last", "{" + body + ",\"zz\":[\"x\"]}", true},
        {"whole numbers as floats", R"({"hz":10,"speed":[1],"angle":[0],"steer":[0],"gas":[0],"brake":[0],"gear":[2],"x":[0],"z":[0],"angle_ok":false,"position_ok":false})", true},
        {"lists of other lengths", R"({"hz":1.0,"speed":[],"angle":[1.0,2.0],"steer":[],"gas":[],"brake":[],"gear":[],"x":[],"z":[],"angle_ok":false,"position_ok":false})", true},
        {"without position_ok", good.substr(0, good.rfind(",\"position_ok\"")) + "}", false},
        {"text after the object", good + "x", false},
        {"a second object", good + good, false},
        {"a member twice", "{\"hz\":1.0," + body + "}", false},
        {"an extra member twice", "{\"e\":1,\"e\":2," + body + "}", false},
        {"hz as a string", R"({"hz":"10","speed":[],"angle":[],"steer":[],"gas":[],"brake":[],"gear":[],"x":[],"z":[],"angle_ok":false,"position_ok":false})", false},
        {"gear 1.5", R"({"hz":10,"speed":[],"angle":[],"steer":[],"gas":[],"brake":[],"gear":[1.5],"x":[],"z":[],"angle_ok":false,"position_ok":false})", false},
        {"gear 2^31", R"({"hz":10,"speed":[],"angle":[],"steer":[],"gas":[],"brake":[],"gear":[2147483648],"x":[],"z":[],"angle_ok":false,"position_ok":false})", false},
        {"gear -2^31", R"({"hz":10,"speed":[],"angle":[],"steer":[],"gas":[],"brake":[],"gear":[-2147483648],"x":[],"z":[],"angle_ok":false,"position_ok":false})", true},
        {"null in a list", R"({"hz":10,"speed":[null],"angle":[],"steer":[],"gas":[],"brake":[],"gear":[],"x":[],"z":[],"angle_ok":false,"position_ok":false})", false},
        {"a list in a list", R"({"hz":10,"speed":[[1]],"angle":[],"steer":[],"gas":[],"brake":[],"gear":[],"x":[],"z":[],"angle_ok":false,"position_ok":false})", false},
        {"a flag as 1", R"({"hz":10,"speed":[],"angle":[],"steer":[],"gas":[],"brake":[],"gear":[],"x":[],"z":[],"angle_ok":1,"position_ok":false})", false},
        {"a list as a number", R"({"hz":10,"speed":1,"angle":[],"steer":[],"gas":[],"brake":[],"gear":[],"x":[],"z":[],"angle_ok":false,"position_ok":false})", false},
        {"too large for 32 bits", R"({"hz":1e39,"speed":[],"angle":[],"steer":[],"gas":[],"brake":[],"gear":[],"x":[],"z":[],"angle_ok":false,"position_ok":false})", false},
        {"an array", "[" + body + "]", false},
        {"empty", "", false},
        {"not JSON", "{\"hz\":", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_recording(c.text).has_value(), c.reads) << c.name;
        // The quick parser may handle a text differently inside, but its verdict must be that of
        // the general one, so each case is asked of both.
        EXPECT_EQ(parse_recording_general(c.text).has_value(), c.reads) << c.name;
    }
}

TEST(RecordingFile, TheFastPathAgreesWithTheGeneralReader) {
    // Numbers at the edges of what the file's own form holds; each text read both ways must give
    // the same bytes back.
    const char* numbers[] = {"0", "-0", "-0.0", "1", "12", "0.1", "1e-5", "1.5E+3", "3.4028235e38", "3.4028236e38",
                             "1e39", "1e-46", "1e-40", "-2147483648", "2147483647", "2147483648",
                             "9223372036854775807", "9223372036854775808", "18446744073709551616",
                             "0.30000001192092896", "16777217", "01", "1.", ".5", "+1", "1e", "-"};
    // Each number is tried in two texts. The first has it as hz, the second as the last speed and
    // as a gear, with a space after the object.
    for (const char* n : numbers) {
        // Two texts are needed because gear takes whole numbers only: 0.1 is a good hz, but as a
        // gear it refuses the second text, so its value is compared through the first. 2147483648
        // likewise fits a float but not a gear.
        for (const std::string& text :
             {"{\"hz\":" + std::string(n) + R"(,"speed":[],"angle":[],"steer":[],"gas":[],"brake":[],"gear":[],"x":[],"z":[],"angle_ok":true,"position_ok":false})",
              R"({"hz":10.0,"speed":[1.0,)" + std::string(n) + R"(],"angle":[],"steer":[],"gas":[],"brake":[],"gear":[)" +
                  std::string(n) + R"(],"x":[],"z":[],"angle_ok":true,"position_ok":false} )"}) {
            auto fast = parse_recording(text);
            auto general = parse_recording_general(text);
            // Stops here on a difference, since the comparison below dereferences both results.
            ASSERT_EQ(fast.has_value(), general.has_value()) << text;
            // Texts are compared because they show -0.0 and 0.0 as different, which a float
            // comparison would not.
            if (fast) { EXPECT_EQ(recording_to_text(*fast), recording_to_text(*general)) << text; }
        }
    }
}

// 16777217 is 2^24+1, halfway between two floats, and goes to the even one, 16777216. The long
// 0.3000… is 0.3f written out with a double's digits and must come back as that same float. 1e-50
// is too small for a float and becomes 0 without refusing the file.
TEST(RecordingFile, NumbersAreReadAtThirtyTwoBits) {
    auto r = parse_recording(R"({"hz":0.1,"speed":[1e-50,16777217,0.30000001192092896],"angle":[],"steer":[],"gas":[],"brake":[],"gear":[],"x":[],"z":[],"angle_ok":false,"position_ok":false})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->hz, 0.1f);
    EXPECT_EQ(r->speed, (std::vector<float>{0.0f, 16777216.0f, 0.3f}));
}

// append_f32 and append_f64 must give the same characters as the formatters of ac::core, or
// numbers would look different depending on which code wrote them.
TEST(RecordingFile, FloatTextMatchesTheSharedWriter) {
    std::mt19937 rng(7);
    // Pairs of neighbours around 1e-4 and 1e6, along with both zeros and the largest and smallest
    // positive floats, which random draws would hardly hit.
    std::vector<float> values = {0.0f, -0.0f, 1e-4f, 9.9999e-5f, 999999.9f, 1e6f, 1e15f, 16777216.0f, 0.1f, 123.4f,
                                 std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min()};
    for (int i = 0; i < 200000; ++i) {
        // Random bits reach tiny and huge exponents alike, where random decimal values would crowd
        // into one range. Some patterns are infinities or not numbers, and those are left out.
        float f = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
        if (std::isfinite(f)) values.push_back(f);
        // Adds values with one decimal, as a recording holds them, from -100000.0 to 99999.9: a
        // draw of 1234567 gives about 23456.7.
        values.push_back(float(rng() % 2000000) / 10.0f - 100000.0f);
    }
    for (float f : values) {
        // A fresh string for each value, because the routine appends to what is already there.
        std::string out;
        append_f32(out, f);
        ASSERT_EQ(out, ac::core::format_f32(f)) << f;
    }
    std::vector<double> doubles = {0.0, -0.0, 1e-4, 9.9999e-5, 999999.99999, 1e6, 1e16, 59.87, 0.1,
                                   std::numeric_limits<double>::max(), std::numeric_limits<double>::denorm_min()};
    for (int i = 0; i < 200000; ++i) {
        // One draw has 32 bits, so two are joined to fill a double.
        const double d = std::bit_cast<double>((static_cast<std::uint64_t>(rng()) << 32) | rng());
        if (std::isfinite(d)) doubles.push_back(d);
        // Three decimals here, from -10000.000 to 9999.999.
        doubles.push_back(double(rng() % 20000000) / 1000.0 - 10000.0);
    }
    for (double d : doubles) {
        std::string out;
        append_f64(out, d);
        ASSERT_EQ(out, ac::core::format_f64(d)) << d;
    }
}

// The quick reading of decimals must give the bits std::from_chars gives, for the writer's own
// texts and for any other number text.
TEST(RecordingFile, DecimalsReadAsTheStandardReaderReadsThem) {
    std::mt19937_64 rng(11);
    // Picked for rounding: 9007199254740993 is 2^53+1, halfway between two doubles, and some texts
    // have more digits than a 64-bit integer can hold, so a reader gathering digits in one must
    // notice that.
    std::vector<std::string> texts = {"0.0", "-0.0", "1e5", "1E-5", "0.1", "16777217.0", "9007199254740993.0",
                                      "1.00000000000000000001", "123456789012345678901.5", "3.4028235e38",
                                      "1e-50", "0.000000000000000000000000000000000000000000001", "-12.25"};
    for (int i = 0; i < 100000; ++i) {
        char buf[64];
        const float f = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
        // std::to_chars writes no closing zero byte, so the string is built from the start of the
        // buffer and the returned end.
        if (std::isfinite(f)) texts.emplace_back(buf, std::to_chars(buf, buf + sizeof buf, f).ptr);
        const double d = std::bit_cast<double>(rng());
        if (std::isfinite(d)) texts.emplace_back(buf, std::to_chars(buf, buf + sizeof buf, d).ptr);
        const auto digits = std::to_string(rng() % 100000000);
        // The place of the decimal point, from before the first digit to after the last. With
        // digits 12345, 2 gives 12.345, 0 gives 0.12345 and 5 gives 12345.0, so a digit stands on
        // both sides of the point.
        const auto at = rng() % (digits.size() + 1);
        // About one text in four also gets an exponent, from -40 to 39, which takes some past the
        // range of a float but not of a double.
        texts.push_back((rng() % 2 ? "-" : "") + (at == 0 ? "0" : digits.substr(0, at)) + "." +
                        (at == digits.size() ? "0" : digits.substr(at)) + (rng() % 4 ? "" : "e" + std::to_string(int(rng() % 80) - 40)));
    }
    for (const std::string& t : texts) {
        SCOPED_TRACE(t);
        float want_f = 0, got_f = 0;
        const auto rf = std::from_chars(t.data(), t.data() + t.size(), want_f);
        // Both readers must also agree on failure: text from a large double, such as 1e300, does
        // not fit a float.
        const bool ok_f = rf.ec == std::errc() && std::isfinite(want_f);
        ASSERT_EQ(detail::read_decimal(t, got_f), ok_f);
        if (ok_f) {
            // Bits are compared so that -0.0 and 0.0 count as different.
            ASSERT_EQ(std::bit_cast<std::uint32_t>(got_f), std::bit_cast<std::uint32_t>(want_f));
        }
        double want_d = 0, got_d = 0;
        const auto rd = std::from_chars(t.data(), t.data() + t.size(), want_d);
        const bool ok_d = rd.ec == std::errc() && std::isfinite(want_d);
        // The same text is read again at 64 bits on its own. Reading a double first and narrowing
        // it could round twice and miss the nearest float.
        ASSERT_EQ(detail::read_decimal(t, got_d), ok_d);
        if (ok_d) {
            ASSERT_EQ(std::bit_cast<std::uint64_t>(got_d), std::bit_cast<std::uint64_t>(want_d));
        }
        // The scanner of the files reads the same bits where it takes the number at all.
        detail::Scanner scan_f(t);
        float scanned_f = 0;
        // A number the scanner refuses, or does not read to its end, is passed over and not a
        // failure. What it does accept must have the right bits, since a wrong value would go
        // unnoticed.
        if (scan_f.number(scanned_f) && scan_f.end()) {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(scanned_f), std::bit_cast<std::uint32_t>(want_f));
        }
        detail::Scanner scan_d(t);
        double scanned_d = 0;
        if (scan_d.number(scanned_d) && scan_d.end()) {
            ASSERT_EQ(std::bit_cast<std::uint64_t>(scanned_d), std::bit_cast<std::uint64_t>(want_d));
        }
    }
}

} // namespace
} // namespace ac::telemetry
