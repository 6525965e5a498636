#include "ac/online/json_reader.hpp"

#include <gtest/gtest.h>

using namespace ac::online;

TEST(JsonReader, ReadsValuesWithTheirKinds) {
    auto v = read_json(" {\"a\": [1, -2, 18446744073709551615, 1.5e2, \"x\\u00e9\\ud83d\\ude00\", true, null], \"a\": {}} ");
    ASSERT_TRUE(v) << v.error().text();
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
    std::string deep(200, '[');
    EXPECT_EQ(read_json(deep).error().message, "recursion limit exceeded");
}
