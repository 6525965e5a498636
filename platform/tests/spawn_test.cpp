#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>

#include "vyre/platform/spawn.hpp"
#include "vyre/platform/thread.hpp"
#include "vyre/testing/eventually.hpp"
#include "vyre/testing/temp_home.hpp"
#include "vyre/testing/unprivileged.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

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

namespace {
// The nice value a child reports for itself.
int child_nice() {
    SpawnOptions o;
    o.exe = "/bin/sh";
    o.args = {"-c", "cut -d' ' -f19 /proc/self/stat"};
    auto r = run_process_capture(o);
    EXPECT_TRUE(r.has_value());
    return r ? std::stoi(r->out) : 99;
}
} // namespace

TEST(Spawn, OwnPriorityIdleAndBackWhenPrivileged) {
    if (geteuid() != 0) GTEST_SKIP() << "needs the privilege to raise a priority again";
    int before = own_priority_class();
    ASSERT_NE(before, 0);
    EXPECT_EQ(set_own_priority_idle(), before);
    EXPECT_NE(own_priority_class(), before);
    EXPECT_EQ(set_own_priority_idle(), 0) << "already idle: nothing to put back twice";
    // A child started while the program idles starts at the priority from before.
    EXPECT_EQ(child_nice(), before - 100);
    EXPECT_NE(own_priority_class(), before) << "the starting thread idles again afterwards";
    EXPECT_TRUE(restore_own_priority(before));
    EXPECT_EQ(own_priority_class(), before);
    EXPECT_TRUE(restore_own_priority(0)); // unknown: nothing happens
    EXPECT_EQ(own_priority_class(), before);
}

// An ordinary user cannot lower a nice value: the program must not idle (it could never come back,
// and every program it starts later would idle too), and a high priority is refused, not faked.
TEST(Spawn, UnprivilegedUserKeepsNormalPriority) {
    if (vyre::testing::ran_unprivileged_copy()) return;
    rlimit none{0, 0};
    ASSERT_EQ(setrlimit(RLIMIT_NICE, &none), 0);
    const int before = own_priority_class();
    ASSERT_NE(before, 0);
    EXPECT_EQ(set_own_priority_idle(), 0);
    EXPECT_EQ(own_priority_class(), before);
    EXPECT_EQ(child_nice(), before - 100);

    SpawnOptions o;
    o.exe = "/bin/sleep";
    o.args = {"5"};
    auto child = spawn_process(o);
    ASSERT_TRUE(child.has_value());
    EXPECT_FALSE(child->set_high_priority());
    ::kill(static_cast<pid_t>(child->pid()), SIGKILL);
    (void)child->wait();
}

// Within RLIMIT_NICE an ordinary user may go back down, so idling is allowed there.
TEST(Spawn, UnprivilegedUserIdlesWithinNiceLimit) {
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NICE, &old), 0);
    if (geteuid() == 0) {
        // The copy inherits the limit: one that lets it go back to where it started.
        rlimit wide{20, 20};
        if (setrlimit(RLIMIT_NICE, &wide) != 0) GTEST_SKIP() << "the nice limit cannot be raised here";
    }
    const bool copied = vyre::testing::ran_unprivileged_copy();
    if (geteuid() == 0) setrlimit(RLIMIT_NICE, &old);
    if (copied) return;

    const int before = own_priority_class();
    rlimit lim{};
    ASSERT_EQ(getrlimit(RLIMIT_NICE, &lim), 0);
    lim.rlim_cur = static_cast<rlim_t>(20 - (before - 100));
    ASSERT_EQ(setrlimit(RLIMIT_NICE, &lim), 0);
    EXPECT_EQ(set_own_priority_idle(), before);
    EXPECT_EQ(child_nice(), before - 100);
    EXPECT_TRUE(restore_own_priority(before));
    EXPECT_EQ(own_priority_class(), before);
}

TEST(Spawn, ChildInheritsOnlyTheStandardDescriptors) {
    // One descriptor opened without close-on-exec, as a library might.
    int fd = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 3);
    SpawnOptions o;
    o.exe = "/bin/sh";
    o.args = {"-c", "ls /proc/self/fd"};
    auto r = run_process_capture(o);
    ::close(fd);
    ASSERT_TRUE(r.has_value()) << r.error();
    // 0, 1, 2 and the one ls opens to list the folder.
    std::string listed = r->out;
    std::vector<int> fds;
    for (std::size_t at = 0; at < listed.size();) {
        auto nl = listed.find('\n', at);
        fds.push_back(std::stoi(listed.substr(at, nl - at)));
        at = nl == std::string::npos ? listed.size() : nl + 1;
    }
    EXPECT_EQ(std::count_if(fds.begin(), fds.end(), [](int f) { return f > 3; }), 0) << listed;
}

TEST(Spawn, LookingWithoutWaitingAndTerminating) {
    SpawnOptions o;
    o.exe = "/bin/sh";
    o.args = {"-c", "exit 4"};
    auto quick = spawn_process(o);
    ASSERT_TRUE(quick.has_value());
    EXPECT_TRUE(vyre::testing::eventually([&] { return *quick->has_exited(); }));
    EXPECT_FALSE(quick->terminate()); // nothing left to end
    EXPECT_EQ(quick->wait(), 4);      // the code kept from the look

    // No child may outlive the shell holding the test's output open: `exec`, or output elsewhere.
    o.args = {"-c", "exec sleep 30"};
    auto slow = spawn_process(o);
    ASSERT_TRUE(slow.has_value());
    EXPECT_FALSE(*slow->has_exited());
    EXPECT_TRUE(slow->terminate());
    EXPECT_EQ(slow->wait(), 128 + 15);

    o.args = {"-c", "trap '' TERM; sleep 30 >/dev/null 2>&1 & wait; sleep 30 >/dev/null 2>&1"};
    auto stubborn = spawn_process(o);
    ASSERT_TRUE(stubborn.has_value());
    usleep(100000);
    EXPECT_TRUE(stubborn->kill());
    EXPECT_EQ(stubborn->wait(), 128 + 9);
}

namespace {
std::atomic<int> g_hooked{0};
void count_hook() { g_hooked.fetch_add(1); }
} // namespace

// The thread that reaps a child let go runs the program's thread-start hook first.
TEST(Spawn, TheReaperRunsTheThreadStartHook) {
    set_thread_start_hook(&count_hook);
    SpawnOptions o;
    o.exe = "/bin/sh";
    o.args = {"-c", "exit 0"};
    auto child = spawn_process(o);
    ASSERT_TRUE(child.has_value());
    child->release();
    for (int i = 0; i < 5000 && g_hooked.load() == 0; ++i) usleep(2000);
    set_thread_start_hook(nullptr);
    EXPECT_EQ(g_hooked.load(), 1);
}
