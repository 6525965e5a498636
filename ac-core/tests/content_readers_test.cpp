/*
 * Pins down the forgiving readers that turn files written by hand into usable values. Some tests
 * start from bytes on disk or raw JSON text and check decoding, repair and parsing; others start
 * from parsed JSON or plain text and check fields, tags, titles and descriptions. A recurring rule
 * is that a missing or unsuitable field gives no value or an empty list, while a file that can't
 * be read or parsed gives an error that says why. The folder tests cover listing order and links.
 */
#include "ac/core/content_readers.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "vyre/testing/temp_home.hpp"

namespace fs = std::filesystem;
using namespace ac::core;
using vyre::testing::make_temp_dir;
using vyre::testing::write_text;

namespace {

// Goes through json::parse and not parse_description, so the field tests don't depend on the
// tolerant parser.
json parse(const char* text) { return json::parse(text); }

// Trimming covers Unicode spaces such as U+00A0 and U+3000, and a text that ends up blank counts
// as absent. Numbers keep their form: 250.0 keeps its decimal, and the largest unsigned 64-bit
// value isn't rounded through a double. A root that isn't an object gives no value.
TEST(JsonTextField, TakesTextsAndNumbers) {
    struct Case {
        const char* doc;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {R"({"k":"  Corsa \t"})", "Corsa"},
        {R"({"k":"\u00a0\u3000"})", std::nullopt},
        {R"({"k":"   "})", std::nullopt},
        {R"({"k":""})", std::nullopt},
        {R"({"k":911})", "911"},
        {R"({"k":-3})", "-3"},
        {R"({"k":250.0})", "250.0"},
        {R"({"k":0.1})", "0.1"},
        {R"({"k":1e21})", "1e21"},
        {R"({"k":18446744073709551615})", "18446744073709551615"},
        {R"({"k":true})", std::nullopt},
        {R"({"k":null})", std::nullopt},
        {R"({"k":["x"]})", std::nullopt},
        {R"({"other":"x"})", std::nullopt},
        {R"(["k"])", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc);
        EXPECT_EQ(json_text_field(parse(c.doc), "k"), c.expected);
    }
}

TEST(JsonIntField, ReadsIntegersStrictly) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    struct Case {
        const char* doc;
        std::optional<std::int64_t> expected;
    };
    // Text must be a whole integer, apart from outer spaces and one sign, so "1.0" is refused. A
    // JSON number is cut toward zero instead, -1987.6 giving -1987. Out of range the two differ
    // again: the number 1e300 is clamped to kMax, but the text one above kMax gives nothing.
    const Case cases[] = {
        {R"({"k":"1987"})", 1987},
        {R"({"k":" 1987 "})", 1987},
        {R"({"k":"+24"})", 24},
        {R"({"k":"-5"})", -5},
        {R"({"k":"1987a"})", std::nullopt},
        {R"({"k":"24 boxes"})", std::nullopt},
        {R"({"k":"+-5"})", std::nullopt},
        {R"({"k":"-"})", std::nullopt},
        {R"({"k":""})", std::nullopt},
        {R"({"k":"1.0"})", std::nullopt},
        {R"({"k":"9223372036854775808"})", std::nullopt},
        {R"({"k":1987.6})", 1987},
        {R"({"k":-1987.6})", -1987},
        {R"({"k":1e300})", kMax},
        {R"({"k":-1e300})", kMin},
        {R"({"k":18446744073709551615})", kMax},
        {R"({"k":-9223372036854775808})", kMin},
        {R"({"k":24})", 24},
        {R"({"k":true})", std::nullopt},
        {R"({"k":[1]})", std::nullopt},
        {R"({"k":null})", std::nullopt},
        {R"([1])", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc);
        EXPECT_EQ(json_int_field(parse(c.doc), "k"), c.expected);
    }
}

// Blank entries and the number 5 are dropped, but a repeated tag stays, so callers must not expect
// unique tags.
TEST(JsonTags, KeepsTrimmedStringsInOrder) {
    EXPECT_EQ(json_tags(parse(R"({"tags":[" drift ","",5,"street","drift"]})")),
              (std::vector<std::string>{"drift", "street", "drift"}));
    // A single string isn't wrapped into a list of one.
    EXPECT_TRUE(json_tags(parse(R"({"tags":"drift"})")).empty());
    EXPECT_TRUE(json_tags(parse(R"(["drift"])")).empty());
}

// A run of _ or - becomes one space, and runs at either end vanish. Only the first letter of a
// word is raised; the rest keeps its case, so "mIxED" becomes "MIxED".
TEST(TitleFromId, MakesDisplayNames) {
    struct Case {
        const char* id;
        const char* expected;
    };
    // The literals before "cial" are split because c is a hex digit and would otherwise be read as
    // part of the \xA9 escape.
    const Case cases[] = {
        {"ks_ferrari_f40_s3", "Ks Ferrari F40 S3"},
        {"ks_mazda_mx5_cup", "Ks Mazda Mx5 Cup"},
        {"3_clear", "3 Clear"},
        {"__a--b", "A B"},
        {"_-_", ""},
        {"", ""},
        {"\xC3\x9F" "ig", "SSig"},                        // ß upper-cases to two letters
        {"\xC3\xA9t\xC3\xA9_sp\xC3\xA9" "cial", "\xC3\x89t\xC3\xA9 Sp\xC3\xA9" "cial"},
        {"mIxED", "MIxED"},
    };
    for (const auto& c : cases) EXPECT_EQ(title_from_id(c.id), c.expected) << c.id;
}

// A br tag becomes one line break and a closing p a blank line; trimming comes afterwards, so
// three br tags alone leave nothing. A < without a later > stays as text, but "1 < 2 and 3 > 2"
// loses everything between the signs and keeps both outer spaces.
TEST(StripHtmlTags, RemovesTagsAndKeepsBreaks) {
    struct Case {
        const char* in;
        const char* expected;
    };
    // References that are unknown or name no valid character, such as &#0; or the surrogate
    // &#xD800;, stay as written.
    const Case cases[] = {
        {"<p>One.</p><p>Two.</p>", "One.\n\nTwo."},
        {"<br><BR/><br />", ""},
        {"a<br clear=all>b", "a\nb"},
        {"<b>bold</b> text", "bold text"},
        {"1 < 2", "1 < 2"},
        {"1 < 2 and 3 > 2", "1  2"},
        {"< P >x", "x"},
        {"  plain  ", "plain"},
        {"", ""},
        // Character references as real car descriptions carry them, decoded once the tags are gone.
        {"Driver&#39;s car, <b>Ma&#243;</b> &amp; co", "Driver's car, Ma\xC3\xB3 & co"},
        {"&quot;Le Mans&quot;&nbsp;winner", "\"Le Mans\"\xC2\xA0winner"},
        {"&lt;br&gt; stays text, &#x263A; &#X41;", "<br> stays text, \xE2\x98\xBA A"},
        {"&nbsp;&nbsp;trimmed&nbsp;", "trimmed"},
        {"AT&T; R&D &unknown; &#0; &#xD800; &#; &", "AT&T; R&D &unknown; &#0; &#xD800; &#; &"},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_html_tags(c.in), c.expected) << c.in;
}

TEST(ParseDescription, ThreeAttemptsOfGrowingTolerance) {
    struct Case {
        const char* text;
        const char* expected; // compact JSON, or nullptr when it must fail
    };
    // For a repeated key the last value wins. Leading zeros go only from numbers: 007 becomes 7
    // and -01.50 becomes -1.5, while the text "007", the key a00 and the exponent in 1e05 are left
    // alone.
    const Case cases[] = {
        {R"({"name":"A","name":"B"})", R"({"name":"B"})"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF{\"a\":1}", R"({"a":1})"},
        {"// c\n{a:1,}", R"({"a":1})"},
        {"{\"d\":\"line one\r\nline\ttwo\"}", R"({"d":"line one\nline\ttwo"})"},
        {"{'d':'it\nbreaks', \"e\":\"it's\nfine\"}", R"({"d":"it\nbreaks","e":"it's\nfine"})"},
        {"{\"d\":\"esc\\\"\nq\"}", R"({"d":"esc\"\nq"})"},
        // Leading zeros, seen in real skin files, read as the decimal number.
        {"{\"skinname\":\"Red\",\"number\": 00}", R"({"number":0,"skinname":"Red"})"},
        {"{\"number\":007,\"n\":-01.50,\"s\":\"007\",a00:1,\"e\":1e05}", R"({"a00":1,"e":100000.0,"n":-1.5,"number":7,"s":"007"})"},
        {"not json at all", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto v = parse_description(c.text);
        if (!c.expected) {
            EXPECT_FALSE(v);
        } else {
            // A failed ASSERT leaves the whole test, so the rows after it don't run.
            ASSERT_TRUE(v) << v.error();
            // The dump is compact with its keys sorted, so expected texts must list keys in that
            // order, whatever the input's order.
            EXPECT_EQ(dump_json(*v), c.expected);
        }
    }
}

TEST(RepairJsonStrings, OnlyTouchesStrings) {
    // Breaks and tabs between tokens are layout and stay raw; inside a string they become escapes,
    // and \r\n shrinks to a single \n.
    EXPECT_EQ(repair_json_strings("{\n\t\"a\":\"x\ty\r\nz\"}"), "{\n\t\"a\":\"x\\ty\\nz\"}");
    // The double quote doesn't close a string opened by a single quote, so the break after it
    // still counts as inside.
    EXPECT_EQ(repair_json_strings("'a\"b\n'"), "'a\"b\\n'");
    EXPECT_EQ(repair_json_strings("\"a\\\\\"\n"), "\"a\\\\\"\n"); // escaped backslash closes normally
}

TEST(ReadJsonLenient, DecodesAndReportsErrors) {
    const fs::path dir = make_temp_dir();
    // UTF-16 little-endian with a byte-order mark.
    std::string utf16 = "\xFF\xFE";
    // Each ASCII character becomes its own byte followed by a zero byte, low byte first.
    for (char c : std::string(R"({"name":"Z"})")) {
        utf16.push_back(c);
        utf16.push_back('\0');
    }
    write_text(dir / "utf16.json", utf16);
    auto v = read_json_lenient(dir / "utf16.json");
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_EQ((*v)["name"], "Z");

    // A lone 0xE9 isn't valid UTF-8, so the file is read as Windows-1252, where that byte is é;
    // the result is its UTF-8 form, C3 A9.
    write_text(dir / "cp1252.json", "{\"name\":\"Caf\xE9\"}");
    v = read_json_lenient(dir / "cp1252.json");
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)["name"], "Caf\xC3\xA9");

    write_text(dir / "bad.json", "{oops");
    v = read_json_lenient(dir / "bad.json");
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().kind, CoreErrorKind::Json);
    // "{oops" has five characters, so the input ends at column 6.
    EXPECT_EQ(v.error().text(), "invalid JSON in " + vyre::testing::path_text(dir / "bad.json") +
                                    ": unexpected end of input at line 1, column 6");

    // A folder in place of the file must be reported as a read error, not as empty or invalid
    // JSON.
    fs::create_directories(dir / "folder.json");
    v = read_json_lenient(dir / "folder.json");
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().kind, CoreErrorKind::Io);
    EXPECT_TRUE(v.error().text().starts_with("I/O error at " + vyre::testing::path_text(dir / "folder.json") + ": "));

    v = read_json_lenient(dir / "missing.json");
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().kind, CoreErrorKind::Io);
}

TEST(FolderQueries, SkipLinksAndFiles) {
    const fs::path dir = make_temp_dir();
    fs::create_directories(dir / "b");
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "C");
    write_text(dir / "file", "x");
    if (vyre::testing::kMakesLinks) {
        fs::create_directory_symlink(dir / "a", dir / "link");
        fs::create_symlink(dir / "file", dir / "filelink");
    }

    // Order is by bytes, which puts the capital C before a and b. The link to a folder is left
    // out.
    EXPECT_EQ(list_subdirs(dir), (std::vector<fs::path>{dir / "C", dir / "a", dir / "b"}));
    // A missing path or a plain file gives an empty list, not an error.
    EXPECT_TRUE(list_subdirs(dir / "missing").empty());
    EXPECT_TRUE(list_subdirs(dir / "file").empty());

    EXPECT_TRUE(dir_is_empty(dir / "a"));
    // A missing folder counts as empty, so this answer doesn't prove that the folder exists.
    EXPECT_TRUE(dir_is_empty(dir / "missing"));
    EXPECT_FALSE(dir_is_empty(dir));

    EXPECT_TRUE(is_file(dir / "file"));
    if (vyre::testing::kMakesLinks) {
        // Unlike list_subdirs, is_file follows links.
        EXPECT_TRUE(is_file(dir / "filelink"));
    }
    EXPECT_FALSE(is_file(dir / "a"));
    EXPECT_FALSE(is_file(dir / "missing"));
}

TEST(UnicodeLower, FullMapping) {
    EXPECT_EQ(unicode_lower("Imola"), "imola");
    EXPECT_EQ(unicode_lower("\xC3\x89TAPE"), "\xC3\xA9tape");
    // The same capital sigma becomes σ at the start and ς at the end of the word, so lower-casing
    // can't work on single letters without their neighbours.
    EXPECT_EQ(unicode_lower("\xCE\xA3\xCE\x99\xCE\xA3"), "\xCF\x83\xCE\xB9\xCF\x82"); // final sigma
}

} // namespace
