/*
 * Pins down how INI text becomes a document and how a changed document goes back to bytes. Parsing
 * cases compare a flattened form of the document. Writing cases compare the exact bytes, because a
 * file read from disk has to keep its notes, line ends and encoding around the edited keys. Most
 * write tests follow one path: read or parse, change through the section and key helpers, then
 * render or write and compare. Failure cases also check which path the error names and that the
 * old file is still whole.
 */
#include "ac/core/ini.hpp"
#include "ac/core/text.hpp"
#include "vyre/platform/fs.hpp"
#include "vyre/testing/temp_home.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <limits>

namespace fs = std::filesystem;
using namespace ac::core;
using vyre::testing::make_temp_dir;
using vyre::testing::read_text;
using vyre::testing::write_text;

namespace {
// The document as "[S]k=v;k=v|[T]..." for compact comparisons.
std::string flat(const IniDocument& doc) {
    // Sections are joined with '|' and keys with ';', so A with x=1 and y=2 followed by an empty B
    // reads "[A]x=1;y=2|[B]". Order shows in the text, so a section or key that moved fails the
    // comparison.
    std::string out;
    for (const auto& [name, section] : doc) {
        // The text is empty only before the first section, since even a section with an empty name
        // adds "[]".
        if (!out.empty())
            out += '|';
        out += "[" + name + "]";
        bool first = true;
        for (const auto& [k, v] : section) {
            out += (first ? "" : ";") + k + "=" + v;
            first = false;
        }
    }
    return out;
}

// Goes through ini_set_string so that the section is filled as a caller would fill it, with the
// keys in the order of the list.
IniSection section_of(std::initializer_list<std::pair<const char*, const char*>> kv) {
    IniSection s;
    for (auto [k, v] : kv)
        ini_set_string(s, k, v);
    return s;
}
} // namespace

TEST(IniRead, LinesCommentsHeadersAndKeys) {
    struct Case {
        const char* text;
        const char* want;
    } cases[] = {
        // Repeated header keeps its place, drops its earlier keys.
        {"[A]\nx=1\n[B]\ny=2\n[A]\nz=3\n", "[A]z=3|[B]y=2"},
        {"[A]\nx=1\nx=2\ny=3", "[A]x=2;y=3"},
        // Comment rules.
        {"[A]\nurl=http://host/x\n", "[A]url=http://host/x"},
        {"[A]\na=b//c\n", "[A]a=b"},
        {"[A]\na=b;c\n", "[A]a=b"},
        {"[A]\na=b ; note\n", "[A]a=b"},
        {"[A]\na=file:///x\n", "[A]a=file:/"},
        {"[A]\n   ; indented\n\t// also\n//x=1\n;y=2\nk=v", "[A]k=v"},
        {"x=1\n[A]\nnoequals\n=skipped\n  =also\nk=v", "[A]k=v"},
        // Headers.
        {"[ A B ]\nk=v", "[ A B ]k=v"},
        {"[Open\nk=v", "[Open]k=v"},
        {"[]\nk=v", "[]k=v"},
        {"[A] trailing\nk=v", "[A]k=v"},
        {"[a]\nk=1\n[A]\nk=2", "[a]k=1|[A]k=2"},
        // Keys and values.
        {"[A]\n  KEY  =  some value  \r\n", "[A]KEY=some value"},
        {"[A]\nKEY=\n", "[A]KEY="},
        {"[A]\nA=B=C\n", "[A]A=B=C"},
        {"[A]\r\nk=v\r\nj=w", "[A]k=v;j=w"},
        {"[A]\nk=\xC2\xA0v\xE3\x80\x80\n", "[A]k=v"}, // Unicode blanks trimmed
        {"", ""},
    };
    // The input is printed on a mismatch, and the loop goes on to the remaining cases.
    for (const auto& c : cases)
        EXPECT_EQ(flat(parse_ini(c.text)), c.want) << c.text;
}

TEST(IniRead, EncodingsOfTheFile) {
    const fs::path dir = make_temp_dir();
    const std::string utf8 = "[CAR]\nNAME=Caf\xC3\xA9\n";
    // Latin-1 bytes have the same numbers as the first 256 Unicode characters, so the lambda below
    // can turn each byte into one UTF-16 unit just by adding a zero byte.
    const std::string latin1 = "[CAR]\nNAME=Caf\xE9\n";
    // UTF-16 with its byte-order mark, from Latin-1 text.
    auto utf16 = [](std::string_view text, bool le) {
        std::string out = le ? "\xFF\xFE" : "\xFE\xFF";
        for (char c : text) {
            // Little-endian puts the character first and the zero second: 'C' becomes 43 00, and
            // 00 43 in the big-endian file.
            out += le ? c : '\0';
            out += le ? '\0' : c;
        }
        return out;
    };
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"utf8.ini", utf8},
        {"bom.ini", "\xEF\xBB\xBF" + utf8},
        {"utf16le.ini", utf16(latin1, true)},
        {"utf16be.ini", utf16(latin1, false)},
        {"cp1252.ini", "[CAR]\nNAME=Caf\xE9\n"},
    };
    // Five encodings of the same text must give the same UTF-8 document. The last file has no
    // byte-order mark and is not valid UTF-8, which is what makes the reader take it as
    // Windows-1252.
    for (const auto& c : cases) {
        write_text(dir / c.name, c.bytes);
        auto doc = read_ini(dir / c.name);
        ASSERT_TRUE(doc) << c.name;
        EXPECT_EQ(flat(*doc), "[CAR]NAME=Caf\xC3\xA9") << c.name;
    }
}

TEST(IniRead, MissingFileIsEmptyFolderIsAnError) {
    const fs::path dir = make_temp_dir();
    // Neither the file nor its folders exist. That is no error: the caller gets an empty document,
    // as for a player who has no such file yet.
    auto missing = read_ini(dir / "no" / "such" / "file.ini");
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->empty());
    write_text(dir / "plain", "x");
    // Here a plain file stands where a folder is needed, so the path cannot exist either, and it
    // counts as missing too.
    auto under_file = read_ini(dir / "plain" / "file.ini");
    ASSERT_TRUE(under_file);
    EXPECT_TRUE(under_file->empty());

    // Something does exist under this name but cannot be read as a file. It must not pass for an
    // empty document, so the error is reported with its kind and path.
    fs::create_directories(dir / "folder.ini");
    auto folder = read_ini(dir / "folder.ini");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().kind, CoreErrorKind::Io);
    EXPECT_EQ(folder.error().path, dir / "folder.ini");
    // Only the start of the text is compared, as the reason after the colon comes from elsewhere.
    EXPECT_TRUE(folder.error().text().starts_with("I/O error at " + vyre::testing::path_text(dir / "folder.ini") + ": "))
        << folder.error().text();
}

// The byte-order mark decides how bad bytes are treated: after a UTF-8 mark a stray FF becomes
// U+FFFD, while without a mark the same byte is read as Windows-1252 and gives U+00FF. The
// surrogate pair D83D DE00 is one character: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, in either
// byte order.
TEST(DecodeText, Cases) {
    // Inputs with zero bytes carry an explicit length, as a string built from a bare literal would
    // end at the first zero. Some literals are split because a hex escape swallows every hex digit
    // that follows it, such as the 'b' after \xFF.
    struct Case {
        std::string bytes;
        std::string want;
    } cases[] = {
        {"plain", "plain"},
        {"\xEF\xBB\xBF", ""},
        {"\xEF\xBB\xBF"
         "a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"}, // BOM then invalid UTF-8
        {std::string("\xFF\xFE"
                     "a\0",
                     4),
         "a"},
        {std::string("\xFF\xFE"
                     "a\0b",
                     5),
         "a\xEF\xBF\xBD"}, // trailing odd byte
        {std::string("\xFF\xFE\x00\xD8"
                     "a\0",
                     6),
         "\xEF\xBF\xBD"
         "a"},                                                // unpaired high surrogate
        {std::string("\xFF\xFE\x00\xDC", 4), "\xEF\xBF\xBD"}, // lone low surrogate
        {std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"},
        {std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6), "\xF0\x9F\x98\x80"},
        // Windows-1252, including the bytes the code page leaves undefined.
        {"\x80\x81\x8D\x8F\x90\x9D\x9F\xA0\xFF",
         "\xE2\x82\xAC\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D\xC5\xB8\xC2\xA0\xC3\xBF"},
        {"\x93quoted\x94", "\xE2\x80\x9Cquoted\xE2\x80\x9D"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_text(c.bytes), c.want);
}

TEST(IniWrite, GoldenBytesAndReplacements) {
    IniDocument doc;
    // A section that never gets a key is left out of a newly made file: neither EMPTY nor
    // LATE_EMPTY shows up in the bytes below.
    ini_section_mut(doc, "EMPTY");
    ini_insert_section(doc, "RACE", section_of({{"TRACK", "ks_drift"}, {"CARS", "1"}}));
    // Brackets, semicolons and control characters in a value would break the line or start a
    // comment, so each is written as '_': "[a;b]" becomes "_a_b_". The // in the address is
    // written unchanged.
    ini_insert_section(doc, "ODD", section_of({{"v", "[a;b]"}, {"cr", "x\ry\nz\tw\x7F"}, {"url", "a//b"}}));
    ini_section_mut(doc, "LATE_EMPTY");

    // Neither folder exists yet; write_ini has to create both.
    const fs::path path = make_temp_dir() / "deep" / "cfg" / "race.ini";
    ASSERT_TRUE(write_ini(doc, path));
    const std::string bytes = read_text(path);
    // A document that was not read from a file is written with CRLF, and a blank line follows each
    // section, the last one too.
    EXPECT_EQ(bytes, "[RACE]\r\nTRACK=ks_drift\r\nCARS=1\r\n\r\n"
                     "[ODD]\r\nv=_a_b_\r\ncr=x_y_z_w_\r\nurl=a//b\r\n\r\n");
    // A value with // reads back only up to it.
    auto back = read_ini(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(ini_get(*back, "ODD", "url"), "a");
    EXPECT_EQ(ini_get(*back, "RACE", "TRACK"), "ks_drift");

    const fs::path empty = make_temp_dir() / "a" / "b" / "empty.ini";
    // An empty document still creates the folders and a file of zero bytes.
    ASSERT_TRUE(write_ini(IniDocument{}, empty));
    EXPECT_TRUE(fs::exists(empty));
    EXPECT_EQ(read_text(empty), "");
}

TEST(IniWrite, RefusesNamesThatBreakALineAndKeepsTheOldFile) {
    const fs::path path = make_temp_dir() / "video.ini";
    // This content must survive every refused write below. It is written only once, so damage done
    // by one case would also show in the ones after it.
    write_text(path, "[OLD]\r\nk=v\r\n");
    // Values have their bad characters replaced, but a section name or key holding a bracket, '='
    // or a line end makes the whole write fail. Written as it is, a key like "k\n[X]" would open a
    // section of its own.
    struct Case {
        const char* section;
        const char* key;
    } cases[] = {
        {"A\r\nB", "k"}, {"A]", "k"}, {"[A", "k"}, {"A=B", "k"}, {"A", "k=1"},
        {"A", "k\n[X]"}, {"A", "[k"}, {"A", "k]"}, {"A", "k\r"},
    };
    for (const auto& c : cases) {
        IniDocument doc;
        ini_set_string(ini_section_mut(doc, c.section), c.key, "v");
        auto r = write_ini(doc, path);
        ASSERT_FALSE(r) << c.section << " / " << c.key;
        EXPECT_EQ(r.error().kind, CoreErrorKind::Io);
        EXPECT_NE(r.error().text().find("cannot be written"), std::string::npos) << r.error().text();
        EXPECT_EQ(read_text(path), "[OLD]\r\nk=v\r\n");
    }
}

TEST(IniWrite, IoFailuresNameTheFolderOrTheFile) {
    const fs::path dir = make_temp_dir();
    IniDocument doc;
    ini_set_string(ini_section_mut(doc, "A"), "k", "v");

    // A plain file stands in the way of the folder, so creating the parent fails. The error names
    // that parent folder and not the INI file.
    write_text(dir / "blocker", "a file where a folder is expected");
    auto no_folder = write_ini(doc, dir / "blocker" / "sub" / "x.ini");
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error().path, dir / "blocker" / "sub");

    // The target itself is a folder with something inside, so no file can take its place. The
    // parent is fine here, and the error names the target.
    fs::create_directories(dir / "target.ini" / "inside");
    auto no_file = write_ini(doc, dir / "target.ini");
    ASSERT_FALSE(no_file);
    EXPECT_EQ(no_file.error().path, dir / "target.ini");

    // A failed replace leaves the old content whole.
    write_text(dir / "keep.ini", "[OLD]\r\nk=v\r\n");
    // Makes the final rename fail, after the new content has been prepared, to show that the old
    // file is not touched before that step.
    vyre::platform::testing::fail_atomic_rename_with(EIO);
    auto failed = write_ini(doc, dir / "keep.ini");
    // Has to be reset before the ASSERT, which leaves the test on failure and would let the forced
    // error reach later tests in the same process.
    vyre::platform::testing::fail_atomic_rename_with(0);
    ASSERT_FALSE(failed);
    EXPECT_EQ(read_text(dir / "keep.ini"), "[OLD]\r\nk=v\r\n");
}

TEST(IniSections, InsertRemoveAndOrder) {
    IniDocument doc = parse_ini("[A]\na=1\n[B]\nb=1\n[C]\nc=1\n");
    // Inserting under a name that exists hands back the former keys and keeps the section's place,
    // here between A and C.
    auto prev = ini_insert_section(doc, "B", section_of({{"x", "2"}}));
    ASSERT_TRUE(prev);
    EXPECT_EQ(*prev, section_of({{"b", "1"}}));
    EXPECT_EQ(flat(doc), "[A]a=1|[B]x=2|[C]c=1");
    EXPECT_TRUE(ini_remove_section(doc, "A"));
    EXPECT_FALSE(ini_remove_section(doc, "A"));
    EXPECT_EQ(flat(doc), "[B]x=2|[C]c=1");
    // Asking for a missing section to change creates it at the end of the document.
    ini_set_int(ini_section_mut(doc, "D"), "n", -5);
    EXPECT_EQ(flat(doc), "[B]x=2|[C]c=1|[D]n=-5");
    // Section names are matched by exact case, so "d" does not find D.
    EXPECT_EQ(ini_section(doc, "d"), nullptr);

    // The reference points into the document, so the changes made through it below show up in
    // flat(doc).
    IniSection& s = ini_section_mut(doc, "K");
    ini_set_string(s, "one", "1");
    ini_set_string(s, "two", "2");
    ini_set_string(s, "three", "3");
    EXPECT_EQ(ini_remove_key(s, "two"), "2");
    EXPECT_EQ(ini_remove_key(s, "two"), std::nullopt);
    // A flag is stored as "1" or "0", and setting a key that exists keeps its place: "one" stays
    // ahead of "three".
    ini_set_flag(s, "one", false);
    EXPECT_EQ(flat(doc), "[B]x=2|[C]c=1|[D]n=-5|[K]one=0;three=3");
    EXPECT_EQ(ini_get(doc, "K", "three"), "3");
    EXPECT_EQ(ini_get(doc, "K", "missing"), std::nullopt);
    EXPECT_EQ(ini_get(doc, "missing", "three"), std::nullopt);
}

TEST(IniValues, NonzeroAndFlags) {
    // The section is copied out within this statement, because the parsed document is a temporary
    // that ends with it.
    IniSection s = parse_ini("[S]\nzero= 0 \nempty=\ndouble=00\nspaced= 7 \non= on \nOn=On\nyes=yes\n"
                             "True=True\nTRUE=TRUE\ntrue=true\none=1\ntwo=2\nYES=YES\n")
                       .find("S")[0];
    // Missing, empty and "0" all count as no value. The test is on the text and not on the number,
    // so "00" is returned as it stands; the blanks around 0 and 7 are already gone after parsing.
    struct Nz {
        const char* key;
        std::optional<std::string> want;
    } nz[] = {{"zero", std::nullopt},
              {"empty", std::nullopt},
              {"double", "00"},
              {"spaced", "7"},
              {"nope", std::nullopt}};
    for (const auto& c : nz)
        EXPECT_EQ(ini_get_nonzero(s, c.key), c.want) << c.key;

    // Only certain spellings mean true: "on" and "yes" in lower case, but "true", "True" and
    // "TRUE" alike. Other text, an empty value included, is false, and only an absent key gives no
    // answer.
    struct Flag {
        const char* key;
        std::optional<bool> want;
    } flags[] = {{"on", true},   {"On", false},    {"yes", true},   {"True", true},
                 {"TRUE", true}, {"true", true},   {"one", true},   {"two", false},
                 {"YES", false}, {"empty", false}, {"zero", false}, {"nope", std::nullopt}};
    for (const auto& c : flags)
        EXPECT_EQ(ini_get_flag(s, c.key), c.want) << c.key;
}

// Values are rounded to four decimals and trailing zeros are dropped: 1.23456 gives "1.2346" and
// 2.00001 gives "2". A small negative number that rounds to nothing keeps its sign as "-0",
// whereas negative zero itself is written "0". Large values are written out in full without an
// exponent.
TEST(IniNumbers, FormatIniFloat) {
    struct Case {
        double v;
        const char* want;
    } cases[] = {
        {2.0, "2"},
        {-0.0, "0"},
        {0.35, "0.35"},
        {1.23456, "1.2346"},
        {2.00001, "2"},
        {0.00001, "0"},
        {-0.00001, "-0"},
        {0.123449, "0.1234"},
        {-1.5, "-1.5"},
        {1e15, "1000000000000000"},
        {-1e15, "-1000000000000000"},
        {999999999999999.0, "999999999999999"},
        {1e15 + 0.5, "1000000000000000.5"},
        {1e20, "100000000000000000000"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_ini_float(c.v), c.want) << c.v;
    EXPECT_EQ(format_int(-5), "-5");
    // The magnitude of this value does not fit a signed 64-bit integer, so formatting by negating
    // first would overflow.
    EXPECT_EQ(format_int(INT64_MIN), "-9223372036854775808");

    // The setters have to store the same text as the formatting functions above.
    IniSection s;
    ini_set_float(s, "big", 1e15);
    ini_set_float(s, "small", 0.123449);
    ini_set_int(s, "neg", -5);
    ini_set_flag(s, "on", true);
    EXPECT_EQ(*s.find("big"), "1000000000000000");
    EXPECT_EQ(*s.find("small"), "0.1234");
    EXPECT_EQ(*s.find("neg"), "-5");
    EXPECT_EQ(*s.find("on"), "1");
}

TEST(IniSections, RemoveNumberedSections) {
    // A section goes when its name is the prefix, an underscore and a number that fits 32 bits and
    // is not below the limit. With CAR and 8, CAR_+8 and CAR_4294967295 go while CAR_7 stays.
    // CAR_4294967296 is one too large to be read as a number, so it stays under every limit, as do
    // CAR_-1, CAR1 and CARS_2.
    struct Case {
        const char* prefix;
        std::uint32_t limit;
        const char* want;
    } cases[] = {
        {"CAR", 1,
         "[CAR_0]|[CAR_X]|[CAR_]|[CAR_-1]|[CAR_+]|[CAR_4294967296]|[CAR1]|[CARS_2]|[SESSION_0]|[SESSION_3]|["
         "OTHER]"},
        {"CAR", 0,
         "[CAR_X]|[CAR_]|[CAR_-1]|[CAR_+]|[CAR_4294967296]|[CAR1]|[CARS_2]|[SESSION_0]|[SESSION_3]|[OTHER]"},
        {"CAR", 8,
         "[CAR_0]|[CAR_1]|[CAR_7]|[CAR_X]|[CAR_]|[CAR_-1]|[CAR_+]|[CAR_4294967296]|[CAR1]|[CARS_2]|[SESSION_"
         "0]|[SESSION_3]|[OTHER]"},
        {"SESSION", 0,
         "[CAR_0]|[CAR_1]|[CAR_+8]|[CAR_7]|[CAR_X]|[CAR_]|[CAR_-1]|[CAR_+]|[CAR_4294967295]|[CAR_4294967296]|"
         "[CAR1]|[CARS_2]|[OTHER]"},
    };
    for (const auto& c : cases) {
        // Built anew for each case, since the removal changes the document.
        IniDocument doc;
        for (const char* n :
             {"CAR_0", "CAR_1", "CAR_+8", "CAR_7", "CAR_X", "CAR_", "CAR_-1", "CAR_+", "CAR_4294967295",
              "CAR_4294967296", "CAR1", "CARS_2", "SESSION_0", "SESSION_3", "OTHER"})
            ini_insert_section(doc, n, IniSection{});
        ini_remove_numbered_sections(doc, c.prefix, c.limit);
        EXPECT_EQ(flat(doc), c.want) << c.prefix << " " << c.limit;
    }
}

// A player's own file: notes before and after values, blank lines, an empty section, LF line ends
// and keys the program does not know. Setting one key, adding one and removing one changes exactly
// those lines.
TEST(IniWrite, HandWrittenFileChangesOnlyTheLinesOfTheKeysSet) {
    const std::string before = "; tuned by hand, do not lose\n"
                               "[VIDEO]\n"
                               "FULLSCREEN = 1 ; keep it on\n"
                               "VSYNC=0\n"
                               "; my own key\n"
                               "MY_NOTE=anything\n"
                               "\n"
                               "[EMPTY]\n"
                               "\n"
                               "[CAMERA]\n"
                               "MODE=DEFAULT // the game's own\n";
    const fs::path path = make_temp_dir() / "video.ini";
    write_text(path, before);
    auto doc = read_ini(path);
    ASSERT_TRUE(doc);

    // Unchanged, every byte stays.
    ASSERT_TRUE(write_ini(*doc, path));
    EXPECT_EQ(read_text(path), before);

    IniSection& video = ini_section_mut(*doc, "VIDEO");
    ini_set_string(video, "FULLSCREEN", "0");
    ini_remove_key(video, "VSYNC");
    // The new key goes below MY_NOTE, the last key of the section, and not below the blank line
    // that sets off the next header.
    ini_set_string(video, "AASAMPLES", "4");
    ASSERT_TRUE(write_ini(*doc, path));
    EXPECT_EQ(read_text(path), "; tuned by hand, do not lose\n"
                               "[VIDEO]\n"
                               "FULLSCREEN = 0 ; keep it on\n"
                               "; my own key\n"
                               "MY_NOTE=anything\n"
                               "AASAMPLES=4\n"
                               "\n"
                               "[EMPTY]\n"
                               "\n"
                               "[CAMERA]\n"
                               "MODE=DEFAULT // the game's own\n");
}

TEST(IniWrite, NewKeysAndSectionsGoWhereAPlayerWouldPutThem) {
    // Each change acts only on the document passed to it; the lambdas capture nothing, which lets
    // them be stored as plain function pointers.
    struct Case {
        const char* name;
        const char* before;
        void (*change)(IniDocument&);
        const char* after;
    } cases[] = {
        {"new key in an empty section goes under its header", "[A]\r\n; note\r\n\r\n[B]\r\nx=1\r\n",
         [](IniDocument& d) { ini_set_string(ini_section_mut(d, "A"), "k", "v"); },
         "[A]\r\nk=v\r\n; note\r\n\r\n[B]\r\nx=1\r\n"},
        {"new section at the end, after a blank line, in the file's line end", "[A]\nx=1",
         [](IniDocument& d) { ini_set_string(ini_section_mut(d, "B"), "y", "2"); },
         "[A]\nx=1\n\n[B]\ny=2\n\n"},
        {"a last line without line end gets one when a key follows", "[A]\r\nx=1",
         [](IniDocument& d) { ini_set_string(ini_section_mut(d, "A"), "y", "2"); }, "[A]\r\nx=1\r\ny=2\r\n"},
        {"a removed section keeps the notes inside it", "[A]\nx=1\n[B]\n; about B\ny=2\n\n[C]\nz=3\n",
         [](IniDocument& d) { ini_remove_section(d, "B"); }, "[A]\nx=1\n; about B\n[C]\nz=3\n"},
        {"a key removed and set again moves to the end of its section", "[A]\nx=1\ny=2\n; end\n",
         [](IniDocument& d) {
             // Removing the key gives up its line, so setting it again counts as a new key and
             // puts it after y.
             ini_remove_key(ini_section_mut(d, "A"), "x");
             ini_set_string(ini_section_mut(d, "A"), "x", "3");
         },
         "[A]\ny=2\nx=3\n; end\n"},
        {"a section emptied by the write keeps its header", "[A]\nx=1\n[B]\ny=2\n",
         [](IniDocument& d) { ini_remove_key(ini_section_mut(d, "A"), "x"); }, "[A]\n[B]\ny=2\n"},
        {"a value is replaced in place, blanks and note kept", "[A]\n  x  =  1  ;n\n",
         [](IniDocument& d) { ini_set_string(ini_section_mut(d, "A"), "x", "22"); }, "[A]\n  x  =  22  ;n\n"},
        {"an empty value is filled in place", "[A]\nx=   ; n\n",
         [](IniDocument& d) { ini_set_string(ini_section_mut(d, "A"), "x", "5"); }, "[A]\nx=5   ; n\n"},
        {"a value that would join the note is written plain", "[A]\nx=1//n\n",
         [](IniDocument& d) { ini_set_string(ini_section_mut(d, "A"), "x", "http:"); }, "[A]\nx=http:\n"},
        {"a section put in place of one read is written anew in its place, the notes stay",
         "[A]\nold=1\n; note\n[B]\n",
         [](IniDocument& d) {
             // This section does not come from the text, so its lines are written from scratch,
             // followed by a blank line. The note that stood among the old lines is kept.
             IniSection fresh;
             ini_set_string(fresh, "new", "2");
             ini_insert_section(d, "A", std::move(fresh));
         },
         "[A]\nnew=2\n\n; note\n[B]\n"},
        {"a section removed and made again goes to the end", "[A]\nx=1\n[B]\ny=2\n",
         [](IniDocument& d) {
             // Once removed, the section loses its place in the text, and the new one is added
             // after B.
             ini_remove_section(d, "A");
             ini_set_string(ini_section_mut(d, "A"), "x", "3");
         },
         "[B]\ny=2\n\n[A]\nx=3\n\n"},
        {"mixed line ends stay, new lines take the first one", "[A]\r\nx=1\ny=2\n",
         [](IniDocument& d) { ini_set_string(ini_section_mut(d, "A"), "z", "3"); },
         "[A]\r\nx=1\ny=2\nz=3\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IniDocument doc = parse_ini(c.before);
        c.change(doc);
        auto text = render_ini(doc);
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, c.after);
        EXPECT_EQ(parse_ini(*text), doc);
    }
}

TEST(IniWrite, KeepsTheEncodingTheFileWasSavedIn) {
    const fs::path dir = make_temp_dir();
    // Takes ASCII only, as each byte becomes a UTF-16 unit of its own.
    auto utf16le = [](std::string_view ascii) {
        std::string out = "\xFF\xFE";
        for (char c : ascii) {
            out += c;
            out += '\0';
        }
        return out;
    };
    // Values are given in UTF-8 whatever the file uses: the euro sign E2 82 AC lands in the
    // Windows-1252 file as the single byte 80. With the CJK character even the untouched note
    // changes, E9 becoming C3 A9, because a file can have only one encoding.
    struct Case {
        const char* name;
        std::string before;
        const char* value;
        std::string after;
    } cases[] = {
        {"bom.ini", "\xEF\xBB\xBF[A]\r\n; caf\xC3\xA9\r\nx=1\r\n", "2",
         "\xEF\xBB\xBF[A]\r\n; caf\xC3\xA9\r\nx=2\r\n"},
        {"cp1252.ini", "[A]\n; caf\xE9\nx=1\n", "\xE2\x82\xAC", "[A]\n; caf\xE9\nx=\x80\n"},
        // A character the code page cannot hold makes the whole file UTF-8.
        {"cp1252_cjk.ini", "[A]\n; caf\xE9\nx=1\n", "\xE6\x97\xA5", "[A]\n; caf\xC3\xA9\nx=\xE6\x97\xA5\n"},
        {"utf16.ini", utf16le("[A]\r\nx=1\r\n"), "2", utf16le("[A]\r\nx=2\r\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(dir / c.name, c.before);
        auto doc = read_ini(dir / c.name);
        ASSERT_TRUE(doc);
        // Writing without a change comes first, to show that reading and writing alone do not
        // convert the file.
        ASSERT_TRUE(write_ini(*doc, dir / c.name));
        EXPECT_EQ(read_text(dir / c.name), c.before);
        ini_set_string(ini_section_mut(*doc, "A"), "x", c.value);
        ASSERT_TRUE(write_ini(*doc, dir / c.name));
        EXPECT_EQ(read_text(dir / c.name), c.after);
    }
}
