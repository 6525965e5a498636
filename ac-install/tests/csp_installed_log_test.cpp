#include <gtest/gtest.h>


#include "ac/install/csp/installed_log.hpp"
#include "archive_builders.hpp"
#include "vyre/testing/temp_home.hpp"

namespace fs = std::filesystem;
using namespace ac::install::csp;

namespace {

InstalledLog parse(std::string_view text) {
    auto log = parse_installed_log_text(text);
    EXPECT_TRUE(log.has_value());
    return log.value_or(InstalledLog{});
}

TEST(CspInstalledLog, ReadsSectionsFieldsAndOddLines) {
    struct Case {
        const char* name;
        std::string text;
        InstalledLog want;
    };
    const std::vector<Case> cases = {
        {"no chunk: everything after build is main",
         "# c\nversion: 0.2.5\nbuild: 3100\ndirectory: a\nfile: a\\b.ini:123:4:1700000000\n",
         {{{{"a\\b.ini", "123", 1700000000, false}}, {"a"}, {"directory: a", "file: a\\b.ini:123:4:1700000000"}},
          {}, std::nullopt, 3100u}},
        {"chunk splits the sections",
         "build: 7\nfile: x:1:2:3\nchunk: d1\nfile: y:4:5:6\ndirectory: z\n",
         {{{{"x", "1", 3, false}}, {}, {"file: x:1:2:3"}},
          {{{"y", "4", 6, false}}, {"z"}, {"file: y:4:5:6", "directory: z"}}, "d1", 7u}},
        {"three parts: no entry, still a line", "file: a:1:2\n", {{{}, {}, {"file: a:1:2"}}, {}, std::nullopt, std::nullopt}},
        {"five parts: the fourth holds the rest and reads 0", "file: a:1:2:3:4\n",
         {{{{"a", "1", 0, false}}, {}, {"file: a:1:2:3:4"}}, {}, std::nullopt, std::nullopt}},
        {"blanks around fields, a leading plus", "  file:  a b : 99 : 1 : +42  \n",
         {{{{"a b", "99", 42, false}}, {}, {"file:  a b : 99 : 1 : +42"}}, {}, std::nullopt, std::nullopt}},
        {"negative and overflowing times read 0", "file: a:1:2:-5\nfile: b:1:2:18446744073709551616\n",
         {{{{"a", "1", 0, false}, {"b", "1", 0, false}}, {}, {"file: a:1:2:-5", "file: b:1:2:18446744073709551616"}},
          {}, std::nullopt, std::nullopt}},
        {"a key in other case is only a line", "File: a:1:2:3\nother: x\nno colon here\n",
         {{{}, {}, {"File: a:1:2:3", "other: x"}}, {}, std::nullopt, std::nullopt}},
        {"a bad later build clears an earlier one", "build: 12\nbuild: 13a\n", {{}, {}, std::nullopt, std::nullopt}},
        {"a later build replaces", "build: 12\nbuild: +13\n", {{}, {}, std::nullopt, 13u}},
        {"build past 32 bits", "build: 4294967296\n", {{}, {}, std::nullopt, std::nullopt}},
        {"version is neither stored nor a line", "version: 1\n", {{}, {}, std::nullopt, std::nullopt}},
        {"CRLF, a BOM-less file with no final LF", "build: 5\r\nchunk: c\r\nfile: a:1:2:3",
         {{}, {{{"a", "1", 3, false}}, {}, {"file: a:1:2:3"}}, "c", 5u}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(c.text), c.want);
    }
}

TEST(CspInstalledLog, MissingOrNotUtf8IsNone) {
    auto dir = vyre::testing::make_temp_dir("csplog");
    EXPECT_FALSE(parse_installed_log(dir / "installed.log"));
    testarc::write_file(dir / "installed.log", "build: 5\nfile: caf\xe9:1:2:3\n"); // Windows-1252
    EXPECT_FALSE(parse_installed_log(dir / "installed.log"));
    testarc::write_file(dir / "installed.log", "build: 5\n");
    ASSERT_TRUE(parse_installed_log(dir / "installed.log"));
    EXPECT_EQ(parse_installed_log(dir / "installed.log")->build, 5u);
}

TEST(CspInstalledLog, WriterIsByteExactAndReadsBack) {
    const std::vector<std::string> main = {log_directory_line("lua\\"), log_file_line("lua\\a.lua", xxh32_text(""), 0, 0),
                                           log_file_line("dxgi.ini", xxh32_text("abc"), 3, 1700000000)};
    const std::string text = format_installed_log("0.2.5", 3100, main, std::string("fx-12"), {log_file_line("d\\x", "7", 1, 2)});
    EXPECT_EQ(text, "# Generated automatically during last patch installation via Vyre Ridirad Aduvode.\n"
                    "# Do not edit, unless you have to for some reason.\n"
                    "version: 0.2.5\n"
                    "build: 3100\n"
                    "directory: lua\\\n"
                    "file: lua\\a.lua:46947589:0:0\n"
                    "file: dxgi.ini:852579327:3:1700000000\n"
                    "chunk: fx-12\n"
                    "file: d\\x:7:1:2\n");
    EXPECT_EQ(format_installed_log("1", 2, {}, std::nullopt, {"ignored"}),
              "# Generated automatically during last patch installation via Vyre Ridirad Aduvode.\n"
              "# Do not edit, unless you have to for some reason.\nversion: 1\nbuild: 2\n");
    auto log = parse(text);
    EXPECT_EQ(log.main.lines, main);
    EXPECT_EQ(log.chunk, "fx-12");
    Xxh32 pieces;
    pieces.update("a");
    pieces.update("bc");
    EXPECT_EQ(std::to_string(pieces.digest()), xxh32_text("abc"));
}

TEST(CspInstalledLog, FileTimesBeforeOrAt1970AreZero) {
    auto dir = vyre::testing::make_temp_dir("csplog");
    auto f = dir / "f";
    testarc::write_file(f, "x");
    for (auto [set, want] : std::vector<std::pair<std::int64_t, std::uint64_t>>{{0, 0}, {-100, 0}, {1, 1}, {1700000000, 1700000000}}) {
        testarc::set_mtime(f, set);
        EXPECT_EQ(log_modified_time(f), want) << set;
    }
    EXPECT_EQ(log_modified_time(dir / "missing"), 0u);
}

} // namespace
