// Damaged and outsized files: nesting without end and files far larger than their kind are
// refused with a clear text before they cost the program its stack or its memory.
#include "ac/core/content_readers.hpp"
#include "ac/core/ini.hpp"
#include "ac/core/json.hpp"
#include "ac/core/json5.hpp"
#include "ac/core/settings/setting_id.hpp"
#include "vyre/testing/temp_home.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using namespace ac::core;
using vyre::testing::make_temp_dir;
using vyre::testing::write_text;

namespace {
std::string nested(std::size_t depth, char open = '[', char close = ']') {
    return std::string(depth, open) + std::string(depth, close);
}
std::string nested_objects(std::size_t depth) {
    std::string s;
    for (std::size_t i = 0; i < depth; ++i) s += "{\"a\":";
    s += "1";
    s += std::string(depth, '}');
    return s;
}
} // namespace

TEST(JsonDepth, EveryReaderRefusesNestingBeyondTheLimit) {
    const std::string deepest_allowed = nested(json_max_depth);
    const std::string one_too_deep = nested(json_max_depth + 1);
    const std::string hostile = nested_objects(100000); // ~600 KB, as in a damaged settings file

    EXPECT_TRUE(parse_json_strict(deepest_allowed));
    EXPECT_TRUE(parse_json_strict_ordered(nested_objects(json_max_depth)));
    for (const std::string* text : {&one_too_deep, &hostile}) {
        auto a = parse_json_strict(*text);
        ASSERT_FALSE(a);
        EXPECT_EQ(a.error(), "nesting deeper than 256 levels");
        auto b = parse_json_strict_ordered(*text);
        ASSERT_FALSE(b);
        EXPECT_EQ(b.error(), "nesting deeper than 256 levels");
        EXPECT_FALSE(parse_description(*text));
        EXPECT_FALSE(parse_json5(*text));
    }
    EXPECT_TRUE(parse_description(deepest_allowed));

    // The quick check counts only brackets outside strings.
    EXPECT_FALSE(json_too_deep(deepest_allowed));
    EXPECT_TRUE(json_too_deep(one_too_deep));
    EXPECT_FALSE(json_too_deep("{\"k\":\"" + std::string(1000, '[') + "\\\"[[[\"}"));
    EXPECT_FALSE(json_too_deep(std::string(1000, ']')));
}

TEST(FileSizeCaps, OutsizedGameFilesAreRefusedWithIo) {
    const fs::path dir = make_temp_dir("caps");
    // Sparse files: the size is what counts, nothing is read.
    struct Case {
        const char* name;
        std::uintmax_t size;
        bool ini;
    };
    const Case cases[] = {{"video.ini", max_ini_bytes + 1, true}, {"ui_car.json", max_description_bytes + 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = dir / c.name;
        write_text(p, "");
        fs::resize_file(p, c.size);
        const auto error = c.ini ? read_ini(p).error() : read_json_lenient(p).error();
        EXPECT_EQ(error.kind, CoreErrorKind::Io);
        EXPECT_EQ(error.path, p);
        EXPECT_NE(error.text().find("the file is larger than"), std::string::npos) << error.text();
    }
    // A real-sized file reads as ever.
    write_text(dir / "race.ini", "[RACE]\r\nTRACK=ks_drift\r\n");
    EXPECT_EQ(ini_get(read_ini(dir / "race.ini").value(), "RACE", "TRACK"), "ks_drift");
}

TEST(SettingReader, ReadsEachFileOncePerPage) {
    const fs::path base = make_temp_dir("reader");
    const EditPaths p{base / "game", base / "docs", base / "backups"};
    write_text(p.docs / "cfg/video.ini", "[VIDEO]\r\nVSYNC=1\r\nFULLSCREEN=0\r\n");
    const CspDefaults none;
    SettingReader reader(p, none);
    EXPECT_EQ(reader.value("ac:doc:video:VIDEO:VSYNC"), "1");
    // Changed on disk after the first field was read: the page keeps the file as first read.
    write_text(p.docs / "cfg/video.ini", "[VIDEO]\r\nVSYNC=0\r\nFULLSCREEN=1\r\n");
    EXPECT_EQ(reader.value("ac:doc:video:VIDEO:FULLSCREEN"), "0");
    EXPECT_EQ(reader.value("ac:doc:video:VIDEO:MISSING"), std::nullopt);
    // A new reader (the next page) sees the file anew.
    EXPECT_EQ(SettingReader(p, none).value("ac:doc:video:VIDEO:VSYNC"), "0");
}
