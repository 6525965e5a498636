#include "ac/telemetry/recording_file.hpp"

#include <bit>
#include <random>

#include <ac/core/json.hpp>
#include <gtest/gtest.h>
#include <vyre/testing/temp_home.hpp>

namespace ac::telemetry {
namespace {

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
    const std::string golden = vyre::testing::read_text(std::filesystem::path(VYRE_TEST_DATA) / "recording_golden.json");
    EXPECT_EQ(recording_to_text(small()), golden);
    EXPECT_EQ(parse_recording(golden), small());
}

TEST(RecordingFile, WriteAndReadBack) {
    const auto dir = vyre::testing::make_temp_dir("appdata");
    EXPECT_EQ(session_recording_path(dir, -5), dir / "sessions" / "-5.json");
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
    vyre::testing::write_text(bad / "sessions", "x");
    EXPECT_FALSE(write_recording(bad, 1, small()).has_value());
}

TEST(RecordingFile, ReaderTable) {
    const std::string good = recording_to_text(small());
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
    for (const char* n : numbers) {
        for (const std::string& text :
             {"{\"hz\":" + std::string(n) + R"(,"speed":[],"angle":[],"steer":[],"gas":[],"brake":[],"gear":[],"x":[],"z":[],"angle_ok":true,"position_ok":false})",
              R"({"hz":10.0,"speed":[1.0,)" + std::string(n) + R"(],"angle":[],"steer":[],"gas":[],"brake":[],"gear":[)" +
                  std::string(n) + R"(],"x":[],"z":[],"angle_ok":true,"position_ok":false} )"}) {
            auto fast = parse_recording(text);
            auto general = parse_recording_general(text);
            ASSERT_EQ(fast.has_value(), general.has_value()) << text;
            if (fast) { EXPECT_EQ(recording_to_text(*fast), recording_to_text(*general)) << text; }
        }
    }
}

TEST(RecordingFile, NumbersAreReadAtThirtyTwoBits) {
    auto r = parse_recording(R"({"hz":0.1,"speed":[1e-50,16777217,0.30000001192092896],"angle":[],"steer":[],"gas":[],"brake":[],"gear":[],"x":[],"z":[],"angle_ok":false,"position_ok":false})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->hz, 0.1f);
    EXPECT_EQ(r->speed, (std::vector<float>{0.0f, 16777216.0f, 0.3f}));
}

TEST(RecordingFile, FloatTextMatchesTheSharedWriter) {
    std::mt19937 rng(7);
    std::vector<float> values = {0.0f, -0.0f, 1e-4f, 9.9999e-5f, 999999.9f, 1e6f, 1e15f, 16777216.0f, 0.1f, 123.4f,
                                 std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min()};
    for (int i = 0; i < 200000; ++i) {
        float f = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
        if (std::isfinite(f)) values.push_back(f);
        values.push_back(float(rng() % 2000000) / 10.0f - 100000.0f);
    }
    for (float f : values) {
        std::string out;
        append_f32(out, f);
        ASSERT_EQ(out, ac::core::format_f32(f)) << f;
    }
}

} // namespace
} // namespace ac::telemetry
