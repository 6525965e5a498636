/*
 * Checks how a target is handed to xdg-open and how its outcome is reported. A small script placed
 * first on PATH plays the opener: in one test it records its arguments, in another it is
 * overwritten with scripts that fail, succeed or keep running. The last test leaves PATH without
 * any opener. PATH belongs to the whole process, so each change is undone before the next case.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "vyre/platform/shell.hpp"
#include "vyre/testing/eventually.hpp"
#include "vyre/testing/temp_home.hpp"

namespace fs = std::filesystem;
using vyre::platform::open_with_system;
using vyre::testing::make_temp_dir;
using vyre::testing::read_text;
using vyre::testing::write_text;

namespace {

// A stand-in xdg-open first on the search path, writing down the one argument it was given.
struct FakeOpener {
    fs::path dir = make_temp_dir("opener");
    // Initialised before the constructor body runs, so it holds the PATH from before the change.
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    FakeOpener() {
        // Writes the argument count and the first argument to a temporary name, then renames it,
        // so a reader that sees the file finds it complete. The old PATH stays behind the new
        // folder, which lets the script find mv.
        write_text(dir / "xdg-open", "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"" + (dir / "got.tmp").string() +
                                         "\"\nmv \"" + (dir / "got.tmp").string() + "\" \"" + (dir / "got").string() + "\"\n");
        fs::permissions(dir / "xdg-open", fs::perms::owner_all);
        ::setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);
    }
    ~FakeOpener() { ::setenv("PATH", old_path.c_str(), 1); }
    // The opener may still be running when the call returns, so this polls for the file. The
    // placeholder makes a missing call show up as a plain mismatch.
    std::string received() {
        (void)vyre::testing::eventually([&] { return fs::exists(dir / "got"); });
        return fs::exists(dir / "got") ? read_text(dir / "got") : "(nothing)";
    }
};

// A leading 1 in the expected text means one argument arrived. A shell would have split the second
// target at its spaces and semicolon and run the $(id) in the first.
TEST(OpenWithSystem, HandsTheTargetOverAsOneArgumentWithoutAShell) {
    const struct {
        std::string target, expected;
    } cases[] = {
        {"https://example.com/a?b=1&c=$(id)", "1|https://example.com/a?b=1&c=$(id)"},
        {"/home/player/My Mods; rm -rf ~", "1|/home/player/My Mods; rm -rf ~"},
        {"--help", "1|./--help"}, // never read as an option
    };
    for (const auto& c : cases) {
        // A new folder for each case, so a record left by the previous one cannot be read by
        // mistake.
        FakeOpener opener;
        ASSERT_TRUE(open_with_system(c.target));
        EXPECT_EQ(opener.received(), c.expected) << c.target;
    }
}

TEST(OpenWithSystemChecked, ReportsAnOpenerThatFindsNoProgramAndTrustsOneStillRunning) {
    using namespace std::chrono_literals;
    // The 60 s waits are only upper limits, as those scripts exit at once. The 100 ms wait is
    // meant to run out while sleep still has most of its 10 s left.
    const struct {
        const char* name;
        std::string script;
        std::chrono::milliseconds wait;
        bool ok;
    } cases[] = {
        // xdg-open's answer when no method opens the target (a bare X server without a file manager).
        {"no program", "#!/bin/sh\necho \"xdg-open: no method available\" >&2\nexit 3\n", 60000ms, false},
        {"opened", "#!/bin/sh\nexit 0\n", 60000ms, true},
        // The opener runs the program in the foreground: once the time is up it was handed over.
        {"still running", "#!/bin/sh\nexec sleep 10 </dev/null >/dev/null 2>&1\n", 100ms, true},
    };
    for (const auto& c : cases) {
        FakeOpener opener;
        write_text(opener.dir / "xdg-open", c.script);
        fs::permissions(opener.dir / "xdg-open", fs::perms::owner_all);
        auto r = vyre::platform::open_with_system_checked("/home/player/logs", c.wait);
        EXPECT_EQ(r.has_value(), c.ok) << c.name;
        if (!c.ok && !r) EXPECT_EQ(r.error(), "no program on this system opens it (xdg-open ended with code 3)");
    }
    EXPECT_FALSE(vyre::platform::open_with_system_checked("", 10ms));
}

TEST(OpenWithSystem, SaysWhenThereIsNoOpenerOrNothingToOpen) {
    const std::string old_path = std::getenv("PATH");
    ::setenv("PATH", make_temp_dir("empty").c_str(), 1);
    // The result is kept and PATH restored before anything is asserted, because a failed ASSERT
    // returns at once and would leave the empty PATH to later tests.
    auto r = open_with_system("https://example.com");
    ::setenv("PATH", old_path.c_str(), 1);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("xdg-open"), std::string::npos) << r.error();
    EXPECT_FALSE(open_with_system(""));
}

} // namespace
