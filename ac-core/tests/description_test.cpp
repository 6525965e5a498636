/*
 * Holds two ways of reading a description file against each other: parse_description_members,
 * which fills the members in one pass, and parse_description followed by description_members,
 * which goes through a JSON tree. The tree is the reference, and both must give equal members or
 * the same error text. The first two tests run such pairs over many inputs and nesting depths. The
 * last one checks that the members answer the same as the field readers that work on a tree.
 */
#include "description.hpp"

#include <gtest/gtest.h>

#include "ac/core/content_readers.hpp"

using namespace ac::core;
using namespace ac::core::detail;

namespace {

// The position here is the index into Description::members, so name is 0 and year is 2. Reordering
// the keys breaks the indexes used in the last test.
constexpr std::string_view kKeys[] = {"name", "tags", "year", "description"};
// These are looked up inside the "specs" object and land in Description::nested in this order.
constexpr std::string_view kSpecKeys[] = {"bhp", "weight"};
constexpr DescriptionSchema kSchema{kKeys, "specs", kSpecKeys};

// The members the long way: the tree of parse_description.
std::expected<Description, std::string> through_the_tree(std::string_view text) {
    auto value = parse_description(text);
    // The message is passed on unchanged, because the tests compare it with the one from the other
    // way.
    if (!value) return std::unexpected(value.error());
    Description d;
    description_members(*value, kSchema, d);
    return d;
}

std::expected<Description, std::string> in_one_pass(std::string_view text) {
    Description d;
    auto read = parse_description_members(text, kSchema, d);
    // On failure d is dropped, so members filled before the error never reach a comparison.
    if (!read) return std::unexpected(read.error());
    return d;
}

// The one-pass reader must give what the tree gives, for strict JSON and for everything it hands
// on: the same members, or the same complaint.
TEST(DescriptionMembers, GiveWhatTheTreeGives) {
    // The numbers sit at the edges: -9223372036854775808 is the smallest signed 64-bit value,
    // 9223372036854775808 is one above the largest, and 1e400 is too large for a double. The last
    // entry gives its length of 23 bytes, since a view made from the bare literal would end at the
    // nul.
    const std::string_view texts[] = {
        // Strict JSON: escapes, surrogate pairs, numbers of every kind, a key written with an escape.
        R"({"name":"A \"quoted\" \\ \/ \b\f\n\r\t name","year":1987})",
        R"({"name":"\u00e9\u00E9 \ud83d\ude97","year":-0})",
        R"({"na\u006de":"escaped key","year":1.9876e3})",
        R"({"name":"ÄÖÜ ß 車","year":18446744073709551615})",
        R"({"year":-9223372036854775808,"name":5})",
        R"({"year":9223372036854775808})",
        R"({"year":1e400})",
        R"({"year":1e-400})",
        R"({"year":-1.5E-3,"name":0.1})",
        R"({"year":"  1987 "})",
        // The last of a repeated key counts, nested objects included.
        R"({"name":"first","name":"second","specs":{"bhp":"1 bhp"},"specs":{"weight":"2 kg"}})",
        R"({"specs":{"bhp":"1 bhp","bhp":"3 bhp"},"specs":5})",
        R"({"specs":{"bhp":"1 bhp"},"x":{"specs":{"bhp":"nested deeper"}}})",
        R"({"tags":["a"," b ",5,["c"],{"d":"e"},"",null],"tags":["last"]})",
        R"({"tags":"drift","description":["x"]})",
        R"( [ "array", "form" ] )",
        R"("just a string")",
        R"(42)",
        R"({})",
        R"({"name":null,"year":true,"description":{"a":[1,2,{"b":false}]}})",
        " \t\r\n{\"name\" : \"spaced\" , \"year\" : 2 } \n",
        "\xEF\xBB\xBF\xEF\xBB\xBF{\"name\":\"two marks\"}",
        // Not strict JSON: read the long way.
        R"({"name":"trailing",})",
        "// comment\n{name: 'Single', tags: ['drift',], year: 0x7C6,}",
        "{\"description\":\"raw\nline\ttab\"}",
        R"({"name":"lone \ud83d surrogate"})",
        R"({"name":"lone \ude97 low"})",
        R"({"name":"bad \x escape"})",
        R"({"year":01})",
        R"({"year":-})",
        R"({"year":1.})",
        R"({"name":"a"} trailing)",
        R"({"name":"a"}})",
        "{\"name\":\"control \x01 char\"}",
        "{\"name\":\"invalid \xC3\x28 utf-8\"}",
        "{\"name\":\"surrogate \xED\xA0\x80 in utf-8\"}",
        "{\"name\":\"overlong \xC0\xAF\"}",
        "",
        "   ",
        "this is not json",
        R"({"name":"unterminated)",
        R"({"name" "no colon"})",
        R"({"tags":["a" "b"]})",
        R"({,"name":"a"})",
        std::string_view("{\"name\":\"nul \0 inside\"}", 23),
    };
    for (const std::string_view text : texts) {
        SCOPED_TRACE(text);
        const auto fast = in_one_pass(text);
        const auto slow = through_the_tree(text);
        // Both must agree on success first; only then is it known whether to compare the values or
        // the errors.
        ASSERT_EQ(fast.has_value(), slow.has_value());
        if (fast) EXPECT_EQ(*fast, *slow);
        else EXPECT_EQ(fast.error(), slow.error());
    }
}

TEST(DescriptionMembers, NestingDeeperThanTheReaderTakesIsHandedOn) {
    for (const std::size_t depth : {json_max_depth - 1, json_max_depth, json_max_depth + 1}) {
        SCOPED_TRACE(depth);
        // The outer object is one level and the brackets add depth - 1, so the text nests exactly
        // depth levels. They sit under x, a key outside the schema, so the depth of a skipped
        // value counts as well.
        const std::string text = "{\"name\":\"deep\",\"x\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
        const auto fast = in_one_pass(text);
        const auto slow = through_the_tree(text);
        // Does not say which depth must fail, only that both ways treat it alike just below, at
        // and just above the limit.
        ASSERT_EQ(fast.has_value(), slow.has_value());
        if (fast) EXPECT_EQ(*fast, *slow);
        else EXPECT_EQ(fast.error(), slow.error());
    }
}

TEST(DescriptionMembers, MembersAnswerLikeTheFieldReaders) {
    // Each member needs some care: spaces around the name, a year in quotes, tags with marks, a
    // number and an empty entry, and a weight given as a number.
    const std::string text =
        R"({"name":"  Nissan  ","year":"1987","tags":["##Drift"," street ",5,""],"specs":{"bhp":"500 bhp","weight":1250}})";
    auto d = in_one_pass(text);
    ASSERT_TRUE(d);
    // Strict JSON, so the plain parser can build the tree that the field readers need.
    const json tree = json::parse(text);
    EXPECT_TRUE(d->object);
    EXPECT_EQ(text_member(d->members[0]), json_text_field(tree, "name"));
    EXPECT_EQ(int_member(d->members[2]), json_int_field(tree, "year"));
    EXPECT_EQ(tags_member(d->members[1]), json_tags(tree));
    EXPECT_EQ(text_member(d->nested[0]), "500 bhp");
    // A number is given back as text, so 1250 reads as "1250".
    EXPECT_EQ(text_member(d->nested[1]), "1250");
    // The text has no description, and a key that was not found answers with nothing.
    EXPECT_EQ(text_member(d->members[3]), std::nullopt);
}

} // namespace
