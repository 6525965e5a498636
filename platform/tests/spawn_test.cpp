#include <gtest/gtest.h>

#include "vyre/platform/spawn.hpp"
#include "vyre/testing/temp_home.hpp"

using namespace vyre::platform;

TEST(Spawn, RunsWithWorkingFolderEnvironmentAndArgumentsUnchanged) {
    auto dir = vyre::testing::make_temp_dir("cwd dir");
    const std::string odd = "C:\\a b\\\"q\" $HOME `x` 'y'.exe";
    SpawnOptions o;
    o.exe = "/bin/sh";
    o.args = {"-c", "pwd; printf '%s|%s' \"$MG_X\" \"$1\"; echo oops >&2; exit 3", "sh", odd};
    o.cwd = dir;
    o.env = {{"MG_X", odd}};
    auto r = run_process_capture(o);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->exit_code, 3);
    EXPECT_EQ(r->out, dir.string() + "\n" + odd + "|" + odd);
    EXPECT_EQ(r->err, "oops\n");
}

TEST(Spawn, FailuresAndExitCodes) {
    struct Case {
        const char* exe;
        std::vector<std::string> args;
        bool starts;
        int code;
    };
    const Case cases[] = {
        {"/nonexistent/prog", {}, false, 0},
        {"no-such-program-anywhere", {}, false, 0},
        {"sh", {"-c", "exit 0"}, true, 0},  // found through the search path
        {"/bin/sh", {"-c", "exit 42"}, true, 42},
        {"/bin/sh", {"-c", "kill -9 $$"}, true, 128 + 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exe);
        SpawnOptions o;
        o.exe = c.exe;
        o.args = c.args;
        auto child = spawn_process(o);
        ASSERT_EQ(child.has_value(), c.starts);
        if (!c.starts) {
            EXPECT_NE(child.error().find("(os error"), std::string::npos) << child.error();
            continue;
        }
        auto code = child->wait();
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(*code, c.code);
    }
    SpawnOptions missing_cwd;
    missing_cwd.exe = "/bin/true";
    missing_cwd.cwd = "/nonexistent-folder";
    EXPECT_FALSE(spawn_process(missing_cwd).has_value());
}

TEST(Spawn, OwnPriorityIdleAndBack) {
    int before = own_priority_class();
    ASSERT_NE(before, 0);
    EXPECT_EQ(set_own_priority_idle(), before);
    EXPECT_NE(own_priority_class(), before);
    restore_own_priority(before); // tests run as root, so lowering the nice value again works
    EXPECT_EQ(own_priority_class(), before);
    restore_own_priority(0); // unknown: nothing happens
    EXPECT_EQ(own_priority_class(), before);
}
