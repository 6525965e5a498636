/*
 * Runs the process lookups against real child processes and against the test program itself. A
 * helper starts sleep under a chosen file name, the tests poll until the lookup sees it, then kill
 * and reap it. The last two tests cover the name comparison and the naming of threads.
 */
#include "vyre/platform/process.hpp"
#include "vyre/platform/thread.hpp"
#include "vyre/testing/eventually.hpp"
#include "vyre/testing/temp_home.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace fs = std::filesystem;
using namespace vyre::platform;

extern char** environ;

namespace {
// Starts a copy of `sleep` under another file name and returns its pid.
pid_t spawn_copy_named(const fs::path& dir, const std::string& name) {
    // A copy is needed because the lookups go by the executable's file name. The caller has to
    // kill and reap the returned pid.
    fs::path exe = dir / name;
    fs::copy_file("/bin/sleep", exe);
    fs::permissions(exe, fs::perms::owner_all);
    pid_t pid = 0;
    std::string p = exe.string();
    char* argv[] = {p.data(), const_cast<char*>("3600"), nullptr}; // ended by the test
    EXPECT_EQ(posix_spawn(&pid, p.c_str(), nullptr, nullptr, argv, environ), 0);
    return pid;
}

bool contains(const std::vector<Pid>& v, Pid p) {
    return std::find(v.begin(), v.end(), p) != v.end();
}
} // namespace

TEST(Processes, FindsACopyByItsNameIgnoringAsciiCase) {
    pid_t pid = spawn_copy_named(vyre::testing::make_temp_dir(), "Steam.exe");
    // The new process has its name once exec has happened.
    EXPECT_TRUE(vyre::testing::eventually([&] { return contains(find_process_ids("STEAM.EXE"), static_cast<Pid>(pid)); }));
    EXPECT_TRUE(process_has_exe_name(static_cast<Pid>(pid), "steam.exe"));
    EXPECT_FALSE(process_has_exe_name(static_cast<Pid>(pid), "acs.exe"));
    EXPECT_TRUE(is_process_alive(static_cast<Pid>(pid)));

    kill(pid, SIGKILL);
    // A zombie is not alive and not listed (waited for until it is one, without reaping it).
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(is_process_alive(static_cast<Pid>(pid)));
    EXPECT_FALSE(contains(find_process_ids("steam.exe"), static_cast<Pid>(pid)));
    // Reaping frees the process entry, so the next check covers a pid that is gone, where the
    // earlier one covered a zombie.
    waitpid(pid, nullptr, 0);
    EXPECT_FALSE(is_process_alive(static_cast<Pid>(pid)));
}

TEST(Processes, TheLinuxSteamClientCountsAsSteamExe) {
    pid_t pid = spawn_copy_named(vyre::testing::make_temp_dir(), "steam");
    EXPECT_TRUE(vyre::testing::eventually([&] { return contains(find_process_ids("STEAM.EXE"), static_cast<Pid>(pid)); }));
    // The match with steam is one special pair, not a prefix rule: a name one letter short finds
    // nothing.
    EXPECT_FALSE(contains(find_process_ids("steam.ex"), static_cast<Pid>(pid)));
    EXPECT_FALSE(contains(find_process_ids("acs.exe"), static_cast<Pid>(pid)));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

TEST(Processes, OwnProcess) {
    EXPECT_TRUE(is_process_alive(current_pid()));
    EXPECT_FALSE(current_exe_name().empty());
    EXPECT_TRUE(contains(find_process_ids(current_exe_name()), current_pid()));
    // Pid 0 needs its own answer, since kill() takes 0 as the caller's process group and a plain
    // signal probe would succeed.
    EXPECT_FALSE(is_process_alive(0));
}

TEST(AsciiIequals, Cases) {
    EXPECT_TRUE(ascii_iequals("acs_pro.exe", "ACS_PRO.EXE"));
    EXPECT_FALSE(ascii_iequals("acs.exe", "acs.ex"));
    // The second bytes, A9 and 89, differ only by 0x20, the same bit that separates ASCII upper
    // and lower case. Folding by that bit without checking for a letter would call these equal.
    EXPECT_FALSE(ascii_iequals("\xC3\xA9", "\xC3\x89")); // non-ASCII compared exactly
}

TEST(ThreadName, LongNamesAreTruncatedNotRefused) {
    std::thread t([] {
        set_current_thread_name("vizido-music-bridge");
        char buf[32] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        // Linux keeps 16 bytes for a thread name with the closing zero, so 15 characters remain. A
        // longer name passed on uncut would be refused and the thread would keep its old name.
        EXPECT_STREQ(buf, "vizido-music-br");
    });
    t.join();
}
