#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "vyre/platform/shell.hpp"
#include "vyre/testing/temp_home.hpp"

namespace fs = std::filesystem;
using vyre::platform::open_with_system;
using vyre::testing::make_temp_dir;
using vyre::testing::read_text;
using vyre::testing::write_text;

// "open" on a batch file runs it, which shows that the shell got the path, spaces and all.
TEST(OpenWithSystem, TheShellOpensAFileByItsAssociation) {
    const fs::path dir = make_temp_dir() / "my mods";
    const fs::path marker = dir / "opened.txt";
    write_text(dir / "open me.cmd", "@echo opened> \"" + marker.string() + "\"\r\n");
    ASSERT_TRUE(open_with_system((dir / "open me.cmd").string()));
    // The batch runs on its own: wait until its line is written.
    std::string text;
    for (int i = 0; i < 1000 && !text.starts_with("opened"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::error_code ec;
        if (fs::exists(marker, ec)) text = read_text(marker);
    }
    EXPECT_TRUE(text.starts_with("opened")) << text;
}

TEST(OpenWithSystem, AMissingFileIsAnErrorWithoutABox) {
    auto r = open_with_system((make_temp_dir() / "no such file.txt").string());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
    EXPECT_FALSE(open_with_system(""));
}
