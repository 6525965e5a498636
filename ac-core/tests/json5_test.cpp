/*
 * Runs the JSON5 reader over a table of accepted and refused inputs and compares what it reads
 * through the compact JSON writer. Separate tests cover what that text cannot show: the number
 * kind kept for each value, the line and column in a complaint, and the refusal of nesting beyond
 * the limit.
 */
#include "ac/core/json5.hpp"

#include <gtest/gtest.h>

#include <string>

using ac::core::dump_json;
using ac::core::json;
using ac::core::parse_json5;

namespace {

// Each input with the compact JSON it reads as, or "!" when it must be refused. The accepted and
// refused inputs were cross-checked against Debian's node-json5 (JSON5.parse), with Infinity and
// NaN written as null here. Where JavaScript differs by nature we keep the 64-bit integers whole, turn
// a lone surrogate into U+FFFD and refuse bytes that are not UTF-8.
struct Case {
    const char* input;
    // Compact JSON cannot start with '!', so the mark for a refusal is never mistaken for a
    // result.
    const char* expected;
};

// A repeated key is accepted and the last value wins. Integers stay whole up to
// 18446744073709551615; one more and the number becomes a double. 1e400 overflows to infinity and
// is therefore written as null, while 1e-400 sinks to 0.0.
const Case kCases[] = {
    // Plain JSON
    {R"({"a":1,"b":[true,false,null],"c":"x"})", R"({"a":1,"b":[true,false,null],"c":"x"})"},
    {"  42  ", "42"},
    {"-7", "-7"},
    {"2.5e3", "2500.0"},
    {"250.0", "250.0"},
    // Comments and trailing commas
    {"// lead\n{a:1, /* inner */ b:2,}\n// tail", R"({"a":1,"b":2})"},
    {"[1,2,]", "[1,2]"},
    {"/* unterminated", "!"},
    {"{a:1} /", "!"},
    {"[,]", "!"},
    {"[1,,2]", "!"},
    {"{,}", "!"},
    // Strings
    {"'single \"quoted\"'", R"("single \"quoted\"")"},
    {R"("it's")", R"("it's")"},
    {R"('\x41\u00e9\ud83d\ude00')", "\"A\xC3\xA9\xF0\x9F\x98\x80\""},
    {R"('\v\0\b')", R"("\u000b\u0000\b")"},
    {"'line \\\ncontinued'", R"("line continued")"},
    {"'line \\\r\ncontinued'", R"("line continued")"},
    {"'a\\qb'", R"("aqb")"},
    {"'tab\there'", R"("tab\there")"},
    {"'raw\nbreak'", "!"},
    {"'raw\rbreak'", "!"},
    {"'\\1'", "!"},
    {"'\\01'", "!"},
    {"'\\x4'", "!"},
    {"'\\u12'", "!"},
    {"'unterminated", "!"},
    {"'\xE2\x80\xA8'", "\"\xE2\x80\xA8\""},
    {R"('\ud800')", "\"\xEF\xBF\xBD\""},
    // Keys
    {"{$a_1:1, _b:2, \xC3\xA9t\xC3\xA9:3}", "{\"$a_1\":1,\"_b\":2,\"\xC3\xA9t\xC3\xA9\":3}"},
    {R"({\u0061b:1})", R"({"ab":1})"},
    {"{1a:1}", "!"},
    {"{a-b:1}", "!"},
    {"{a:1,a:2}", R"({"a":2})"},
    {"{'k':1, \"l\":2}", R"({"k":1,"l":2})"},
    {"{a 1}", "!"},
    // Numbers
    {"[0x1F, -0X10, +5, .5, 5., +.5e1]", "[31,-16,5,0.5,5.0,5.0]"},
    {"[Infinity, -Infinity, +NaN, NaN]", "[null,null,null,null]"},
    {"[18446744073709551615, -9223372036854775808]", "[18446744073709551615,-9223372036854775808]"},
    {"18446744073709551616", "1.8446744073709552e19"},
    {"0xFFFFFFFFFFFFFFFFFF", "4.722366482869645e21"},
    {"1e400", "null"},
    {"1e-400", "0.0"},
    {"01", "!"},
    {"0x", "!"},
    {".", "!"},
    {"1e", "!"},
    {"+", "!"},
    {"- 1", "!"},
    {"Infinit", "!"},
    {"1.2.3", "!"},
    // White space and shape
    {"\xEF\xBB\xBF\xC2\xA0{\x0B\x0C a:1\xE2\x80\xA8}", R"({"a":1})"},
    {"", "!"},
    {"   ", "!"},
    {"1 2", "!"},
    {"{a:1}}", "!"},
    {"tru", "!"},
    {"truex", "!"},
    {"nul", "!"},
    {"{\"a\":\"\xFF\"}", "!"},
};

TEST(Json5, CorpusMatchesTheGrammar) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.input);
        auto v = parse_json5(c.input);
        if (std::string(c.expected) == "!") {
            // The message is built only when the input was wrongly accepted, so there is a value
            // to print.
            ASSERT_FALSE(v.has_value()) << dump_json(*v);
            EXPECT_FALSE(v.error().empty());
        } else {
            ASSERT_TRUE(v.has_value()) << v.error();
            EXPECT_EQ(dump_json(*v), c.expected);
        }
    }
}

TEST(Json5, IntegersKeepTheirKind) {
    // Hexadecimal numbers are integers like decimal ones, and 1.0 stays a float although it has no
    // fraction.
    auto v = parse_json5("[1, -1, 1.0, 0x10]");
    ASSERT_TRUE(v);
    EXPECT_TRUE((*v)[0].is_number_unsigned());
    EXPECT_TRUE((*v)[1].is_number_integer());
    EXPECT_TRUE((*v)[2].is_number_float());
    EXPECT_TRUE((*v)[3].is_number_unsigned());
}

TEST(Json5, ComplaintsNameThePlace) {
    struct Msg {
        const char* input;
        const char* complaint;
    };
    // Columns start at 1 and count characters, not bytes: in the last input the quote is column 1,
    // the two-byte letter column 2 and the line break column 3. An early end is placed one past
    // the last character, so the five characters of "[1, 2" give column 6.
    const Msg msgs[] = {
        {"{a:1,\n  b:x}", "invalid character 'x' at line 2, column 5"},
        {"[1, 2", "unexpected end of input at line 1, column 6"},
        {"'\xC3\xA9\n'", "invalid character U+000A at line 1, column 3"},
    };
    for (const auto& m : msgs) {
        auto v = parse_json5(m.input);
        ASSERT_FALSE(v);
        EXPECT_EQ(v.error(), m.complaint);
    }
}

TEST(Json5, DeepNestingIsRefusedNotCrashed) {
    const std::size_t limit = ac::core::json5_max_depth;
    auto nested = [](std::size_t n, char open, char close) {
        return std::string(n, open) + std::string(n, close);
    };
    // The limit itself is still allowed; one level more is not.
    EXPECT_TRUE(parse_json5(nested(limit, '[', ']')));
    EXPECT_FALSE(parse_json5(nested(limit + 1, '[', ']')));
    // Far deeper than any stack could take by recursion.
    auto deep = parse_json5(std::string(1'000'000, '['));
    ASSERT_FALSE(deep);
    // The number is left out of the comparison, so the check does not depend on the limit's value.
    EXPECT_NE(deep.error().find("nesting deeper than"), std::string::npos);
    std::string objects;
    // Objects take their own way into nesting, so they are tried besides arrays.
    for (int i = 0; i < 100'000; ++i) objects += "{a:";
    EXPECT_FALSE(parse_json5(objects));
}

} // namespace
