/*
 * Checks the strict JSON readers, the JSON writer and the UTF-8 helpers beneath it. The readers
 * must refuse repeated members and keep integers apart from floats. The writer must give exact
 * text for numbers, strings and ready-made JSON, and must turn invalid bytes into U+FFFD instead
 * of throwing.
 */
#include "ac/core/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ac::core;

TEST(StrictJson, DuplicateMemberRefusedAtAnyDepth) {
    EXPECT_FALSE(parse_json_strict(R"({"a":1,"a":2})"));
    // The complaint must name the inner member "c", which shows that the check reaches nested
    // objects.
    auto deep = parse_json_strict(R"({"a":{"b":{"c":1,"c":2}}})");
    ASSERT_FALSE(deep);
    EXPECT_NE(deep.error().find("duplicate member \"c\""), std::string::npos);
    // The same key in sibling objects is fine.
    EXPECT_TRUE(parse_json_strict(R"([{"a":1},{"a":2}])"));
    EXPECT_TRUE(parse_json_strict_ordered(R"({"b":1,"a":{"b":2}})"));
    EXPECT_FALSE(parse_json_strict_ordered(R"({"b":1,"a":{"x":2,"x":3}})"));
}

TEST(StrictJson, IntegersAndFloatsStayApart) {
    auto v = parse_json_strict(R"({"f":1.0,"i":1,"n":-3,"e":1e3})");
    ASSERT_TRUE(v);
    EXPECT_TRUE((*v)["f"].is_number_float());
    EXPECT_TRUE((*v)["i"].is_number_integer());
    EXPECT_TRUE((*v)["e"].is_number_float());
    // This type sorts its members by name, hence "e" first. The float 1e3 is written "1000.0", so
    // that it reads back as a float.
    EXPECT_EQ(dump_json(*v), R"({"e":1000.0,"f":1.0,"i":1,"n":-3})");
}

TEST(StrictJson, SyntaxErrorsAndTrailingGarbage) {
    for (const char* bad : {"", "{", "[1,]", "{\"a\":1} x", "nul", "'a'"})
        EXPECT_FALSE(parse_json_strict(bad)) << bad;
}

TEST(FloatText, Table) {
    // Whole floats keep ".0". Large values switch to an exponent between 1e15 and 1e16, and small
    // ones somewhere below 0.0001. NaN and infinity have no JSON form and become null.
    struct Case {
        double v;
        const char* text;
    } cases[] = {
        {12.0, "12.0"},       {0.1, "0.1"},      {-2.5, "-2.5"},          {250.0, "250.0"},
        {1e21, "1e21"},       {1.5e-7, "1.5e-7"}, {0.0001, "0.0001"},      {1e15, "1000000000000000.0"}, {1e16, "1e16"},
        {123456.789, "123456.789"}, {0.0, "0.0"}, {std::nan(""), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_f64(c.v), c.text) << c.text;
    EXPECT_EQ(format_f32(0.1f), "0.1");
    EXPECT_EQ(format_f32(14.0f), "14.0");
    EXPECT_EQ(format_f32(1.0f / 3.0f), "0.33333334");
}

TEST(FloatText, Float32WrittenAtItsOwnWidth) {
    // Without f32 the float is widened to a double, and the digits of that wider value are
    // written.
    json j = {{"x", f32(0.1f)}, {"y", 0.1f}};
    EXPECT_EQ(dump_json(j), R"({"x":0.1,"y":0.10000000149011612})");
    EXPECT_EQ(dump_json(json(f32(std::numeric_limits<float>::quiet_NaN()))), "null");
}

TEST(Writer, PrettyLayoutKeepsDeclaredOrder) {
    // Members come out in the order they were added here, and the empty object stays on one line
    // as "{}".
    ordered_json j;
    j["root"] = nullptr;
    j["fullscreen"] = true;
    j["list"] = ordered_json::array({1, "a"});
    j["empty"] = ordered_json::object();
    EXPECT_EQ(dump_json(j, JsonStyle::Pretty),
              "{\n  \"root\": null,\n  \"fullscreen\": true,\n  \"list\": [\n    1,\n    \"a\"\n  ],\n"
              "  \"empty\": {}\n}");
}

TEST(Writer, InvalidUtf8NeverThrows) {
    // Each bad byte gets a replacement character of its own, so FF FE gives two.
    json j = {{"folder", std::string("car\xff\xfe_x")}, {"ok", "\xC3\xA9\t\x01"}};
    std::string out;
    ASSERT_NO_THROW(out = dump_json(j));
    EXPECT_EQ(out, "{\"folder\":\"car\xEF\xBF\xBD\xEF\xBF\xBD_x\",\"ok\":\"\xC3\xA9\\t\\u0001\"}");
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80")); // a UTF-16 surrogate
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));     // an overlong form
    EXPECT_TRUE(is_valid_utf8("\xF0\x9F\x8F\x8E"));
}

TEST(Writer, StringMeasuredWrittenAndAppendedAlike) {
    // The answer of a scan is measured first and written in place afterwards: the three forms
    // must give the same bytes for every kind of text, or the answer would be cut or padded.
    const struct {
        std::string in;
        std::string quoted;
    } cases[] = {
        {"", "\"\""},
        {"plain ascii", "\"plain ascii\""},
        {"say \"hi\" \\ back", "\"say \\\"hi\\\" \\\\ back\""},
        {"tab\tnl\ncr\rbs\bff\f", "\"tab\\tnl\\ncr\\rbs\\bff\\f\""},
        {std::string("nul\0unit\x1f", 9), "\"nul\\u0000unit\\u001f\""},
        {"caf\xC3\xA9 \xF0\x9F\x8F\x8E", "\"caf\xC3\xA9 \xF0\x9F\x8F\x8E\""},
        {"bad\xFF\xFE" "end", "\"bad\xEF\xBF\xBD\xEF\xBF\xBD" "end\""},
        {"cut\xE2\x82", "\"cut\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"surrogate\xED\xA0\x80", "\"surrogate\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        // Starts with a character of its own to show that appending keeps what is already there.
        std::string appended = "x";
        append_json_string(appended, c.in);
        EXPECT_EQ(appended, "x" + c.quoted);
        // Must hold before going on: the buffer below has exactly this size, and a longer result
        // would be written past its end.
        ASSERT_EQ(json_string_size(c.in), c.quoted.size());
        std::string written(c.quoted.size(), '?');
        // The returned pointer is one past the last byte written, so it has to meet the end of the
        // buffer.
        EXPECT_EQ(write_json_string(written.data(), c.in), written.data() + written.size());
        EXPECT_EQ(written, c.quoted);
    }
}

TEST(Writer, RawTextGoesOutAsItIsWhereverItStands) {
    // The 1.50 is deliberate: parsed and written again it would come out as 1.5, so equal text
    // proves that it was passed through untouched.
    const std::string text = R"({"cars":[{"id":"a\u0001"}],"n":1.50})";
    ordered_json answer = raw_json(text);
    EXPECT_EQ(dump_json(answer), text);
    EXPECT_EQ(raw_json_text(answer), text);
    ordered_json reply;
    reply["ok"] = raw_json(text);
    reply["id"] = 3;
    EXPECT_EQ(dump_json(reply), "{\"ok\":" + text + ",\"id\":3}");
    // Other binary values, and every other value, are no JSON text.
    EXPECT_EQ(dump_json(ordered_json::binary({1, 2})), "null");
    EXPECT_EQ(raw_json_text(ordered_json::binary({1, 2})), std::nullopt);
    EXPECT_EQ(raw_json_text(ordered_json("text")), std::nullopt);
}

TEST(Utf8, LongAsciiRunsAndWhatBreaksThem) {
    // The checks go over ASCII eight bytes at a time: a fault at any place must still be found.
    const std::string ascii(37, 'a');
    // Includes the position after the last letter. 37 letters make four blocks of eight and a rest
    // of five, so both are covered.
    for (std::size_t at = 0; at <= ascii.size(); ++at) {
        SCOPED_TRACE(at);
        std::string bad = ascii;
        bad.insert(at, "\xFF");
        EXPECT_FALSE(is_valid_utf8(bad));
        EXPECT_EQ(to_valid_utf8(bad), ascii.substr(0, at) + "\xEF\xBF\xBD" + ascii.substr(at));
        std::string good = ascii;
        // At position 7 the two bytes of this character fall on either side of a block edge, and
        // it must still count as valid.
        good.insert(at, "\xC3\xA9");
        EXPECT_TRUE(is_valid_utf8(good));
        EXPECT_EQ(to_valid_utf8(good), good);
    }
}
