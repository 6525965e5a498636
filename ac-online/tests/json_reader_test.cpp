/*
 * Fixes what the two JSON readers accept, keep and report: read_json builds a whole tree, while
 * read_json_records hands the items of a list to a callback one by one, filtered. The first tests
 * settle the tree reader's values and error texts. The last one then uses that reader as the
 * reference, demanding the same error text from both on each faulty input.
 */
#include "ac/online/json_reader.hpp"

#include <gtest/gtest.h>

using namespace ac::online;

TEST(JsonReader, ReadsValuesWithTheirKinds) {
    auto v = read_json(" {\"a\": [1, -2, 18446744073709551615, 1.5e2, \"x\\u00e9\\ud83d\\ude00\", true, null], \"a\": {}} ");
    ASSERT_TRUE(v) << v.error().text();
    // Both members named "a" stay in the tree in their order, so members[0] is the list although
    // get finds the object.
    ASSERT_EQ(v->members.size(), 2u);
    const JsonValue& arr = v->members[0].value;
    ASSERT_EQ(arr.items.size(), 7u);
    EXPECT_EQ(arr.items[0].kind, JsonValue::Kind::Int);
    EXPECT_EQ(arr.items[1].i, -2);
    EXPECT_EQ(arr.items[2].kind, JsonValue::Kind::UInt);
    EXPECT_EQ(arr.items[3].f, 150.0);
    EXPECT_EQ(arr.items[4].s, "x\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_TRUE(v->get("a")->is_object()); // a repeated key: the last one
}

// Columns count from 1 and restart after a newline: in the second line of the `:` case, the 1
// found instead of the colon is the fifth byte. At the end of input the column is that of the last
// byte read, so 0 for an empty text.
TEST(JsonReader, RefusalsNameTheFaultAndItsPlace) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"[1,2", "EOF while parsing a list at line 1 column 4"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\n\"a\" 1}", "expected `:` at line 2 column 5"},
        {"[01]", "invalid number at line 1 column 3"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 7"},
        {"1e999", "number out of range at line 1 column 5"},
        {"[nul]", "expected ident at line 1 column 5"},
        {"<html>", "expected value at line 1 column 1"},
    };
    for (const Case& c : cases) {
        auto v = read_json(c.text);
        ASSERT_FALSE(v) << c.text;
        EXPECT_EQ(v.error().text(), c.error) << c.text;
    }
    // The brackets are also unclosed, so this shows the depth limit striking before the end of the
    // input is reached.
    std::string deep(200, '[');
    EXPECT_EQ(read_json(deep).error().message, "recursion limit exceeded");
}

// The record reader checks a list as read_json does, with the same messages at the same places,
// while keeping only the members asked for, each once, and the first items of their lists.
TEST(JsonReader, RecordsAreCheckedAlikeAndKeptShallow) {
    const char* faulty[] = {
        "[",          "[1,2",           "[{} x",           "[1,]",          "[{\n\"a\" 1}]", "[01]",
        "[\"a\tb\"]", "[{\"k\":1e999}]", "[{\"a\":[nul]}]", "[{\"z\":{\"y\":[1,]}}]", "[{\"a\":1,}]",
        "[{1:2}]",    "[] []",          "",                "{\"a\":1} x",   "[{\"cars\":[\"a\" \"b\"]}]",
    };
    // Keeps members named "a" and at most 2 items of a kept list. Faults under "k" and "z" must be
    // reported even so: dropped values are still checked.
    RecordFilter keep_a{[](std::string_view k) { return k == "a"; }, 2};
    for (const char* text : faulty) {
        auto whole = read_json(text);
        auto records = read_json_records(text, keep_a, [](JsonValue&&) {});
        ASSERT_FALSE(whole) << text;
        ASSERT_FALSE(records) << text;
        EXPECT_EQ(records.error().text(), whole.error().text()) << text;
    }
    const std::string deep = "[{\"a\":" + std::string(200, '[') + std::string(200, ']') + "}]";
    EXPECT_EQ(read_json_records(deep, keep_a, [](JsonValue&&) {}).error().message, "recursion limit exceeded");

    std::vector<JsonValue> items;
    auto ok = read_json_records(
        R"([{"a":[1,[2],"x",{"b":1},3,4],"b":{"deep":[1,2,3]},"a":[5,6,7]}, 7, [1,2], {"a":{"a":1}}])", keep_a,
        [&](JsonValue&& v) { items.push_back(std::move(v)); });
    ASSERT_TRUE(ok) << ok.error().text();
    ASSERT_EQ(items.size(), 4u);
    ASSERT_EQ(items[0].members.size(), 1u); // "b" dropped, the repeated "a" kept once: its last value
    const JsonValue& a = items[0].members[0].value;
    ASSERT_EQ(a.items.size(), 2u);
    EXPECT_EQ(a.items[0].i, 5);
    EXPECT_EQ(a.items[1].i, 6);
    // Items that are not objects reach the callback too, with their kind intact but a list
    // emptied.
    EXPECT_TRUE(items[1].is_number());
    EXPECT_TRUE(items[2].is_array() && items[2].items.empty());
    // The filter applies to a record's own members: the inner "a" is dropped although its name
    // matches.
    EXPECT_TRUE(items[3].members[0].value.is_object() && items[3].members[0].value.members.empty());
}
