// Built for both systems: the platform's text, error and append helpers, which the libraries
// above rely on to behave the same everywhere.
#include "vyre/platform/folder.hpp"
#include "vyre/platform/fs.hpp"
#include "vyre/platform/stdio.hpp"
#include "vyre/platform/text.hpp"
#include "vyre/testing/temp_home.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace vyre::platform;
using vyre::testing::make_temp_dir;
using vyre::testing::read_text;
using vyre::testing::write_text;

namespace {
// Two-, three- and four-byte characters, one of them outside every ANSI code page.
const std::string kName = "Dr\xC3\xB6" "ft \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8F\x81";
} // namespace

TEST(NameText, UnicodeNamesRoundTripThroughTheFileSystem) {
    EXPECT_EQ(name_utf8(utf8_name(kName)), kName);
    EXPECT_EQ(path_utf8(utf8_path("cars/" + kName)), "cars/" + kName);
    const fs::path dir = make_temp_dir();
    write_text(dir / utf8_path(kName + ".ini"), "x");
    const Folder folder = Folder::open(dir);
    const auto entries = folder.list();
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ(name_utf8(entries->front().name), kName + ".ini");
    EXPECT_EQ(folder.read_file(utf8_name(kName + ".ini"), 10), "x");
}

TEST(ErrnoText, RuntimeErrorsReadAsTheSystemsOwn) {
#ifdef _WIN32
    // The Win32 error each value stands for, never the value read as a Win32 code.
    EXPECT_EQ(errno_text(EACCES), os_error_text(5));
    EXPECT_EQ(errno_text(EISDIR), os_error_text(5)); // 21 would be "The device is not ready."
    EXPECT_EQ(errno_text(ENOENT), os_error_text(2));
    EXPECT_EQ(errno_text(ENOSPC), os_error_text(112));
#else
    EXPECT_EQ(errno_text(EACCES), "Permission denied (os error 13)");
    EXPECT_EQ(errno_text(EISDIR), "Is a directory (os error 21)");
    EXPECT_EQ(errno_text(ENOENT), "No such file or directory (os error 2)");
#endif
    EXPECT_EQ(os_error_text(std::make_error_code(std::errc::permission_denied)), errno_text(EACCES));
    // A real failure of the standard library: a file where a folder must be made.
    const fs::path dir = make_temp_dir();
    write_text(dir / "cfg", "");
    std::error_code ec;
    fs::create_directories(dir / "cfg" / "inner", ec);
    ASSERT_TRUE(ec);
    const std::string text = os_error_text(ec);
    EXPECT_NE(text.find(" (os error "), std::string::npos) << text;
    EXPECT_EQ(text.find("not ready"), std::string::npos) << text;
}

TEST(AppendLine, CreatesAppendsAndMendsATornLastLine) {
    const fs::path file = make_temp_dir() / "history.jsonl";
    ASSERT_TRUE(append_line(file, "{\"a\":1}"));
    ASSERT_TRUE(append_line(file, kName));
    EXPECT_EQ(read_text(file), "{\"a\":1}\n" + kName + "\n");
    write_text(file, "{\"torn\":");
    ASSERT_TRUE(append_line(file, "{\"b\":2}"));
    EXPECT_EQ(read_text(file), "{\"torn\":\n{\"b\":2}\n");

    // A folder in the file's place is the system's error, and stays a folder.
    const fs::path folder = make_temp_dir() / "history.jsonl";
    fs::create_directories(folder);
    const auto r = append_line(folder, "x");
    ASSERT_FALSE(r);
#ifdef _WIN32
    EXPECT_EQ(r.error(), os_error_text(5));
#else
    EXPECT_EQ(r.error(), "Is a directory (os error 21)");
#endif
    EXPECT_TRUE(fs::is_directory(folder));
}

TEST(AppendLine, LinesFromManyThreadsArriveWhole) {
    const fs::path file = make_temp_dir() / "fps.log";
    const std::string tail(3000, 'x'); // more than one small write
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) ASSERT_TRUE(append_line(file, std::to_string(t * 100 + i) + ":" + tail));
        });
    for (auto& th : threads) th.join();
    const std::string text = read_text(file);
    std::set<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const auto nl = text.find('\n', at);
        ASSERT_NE(nl, std::string::npos);
        lines.insert(text.substr(at, nl - at));
        at = nl + 1;
    }
    ASSERT_EQ(lines.size(), 200u);
    for (const auto& l : lines) EXPECT_TRUE(l.ends_with(":" + tail)) << l.substr(0, 10);
}

TEST(ReadLine, LinesAsWrittenAndALastOneWithoutBreak) {
    const fs::path file = make_temp_dir() / "in.txt";
    write_text(file, std::string("one\r\n\ntwo\0three\nlast", 20));
    std::FILE* in = std::fopen(path_utf8(file).c_str(), "rb"); // an ASCII path
    ASSERT_NE(in, nullptr);
    std::vector<std::string> got;
    while (auto line = read_line(in)) got.push_back(*line);
    std::fclose(in);
    EXPECT_EQ(got, (std::vector<std::string>{"one\r", "", std::string("two\0three", 9), "last"}));
}
