#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "app/crash_log.hpp"
#include "app/executor.hpp"
#include "vyre/testing/temp_home.hpp"

namespace app {
namespace {
namespace fs = std::filesystem;

// Runs `fail` in a child process with the hook installed; returns the child's wait status.
int crash_child(void (*fail)()) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // Keep the child's own complaints out of the test output.
        freopen("/dev/null", "w", stderr);
        install_crash_hook();
        fail();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// An exception that escapes a thread's body ends the program.
void throw_uncaught() {
    std::thread t([] { throw std::runtime_error("the game folder vanished"); });
    t.join();
}
void segfault() { raise(SIGSEGV); }
void fatal_failure() { fatal("unable to create thread with 8MiB stack"); }

TEST(CrashLog, AFailingProcessAppendsExactlyOneRecordPerFailure) {
    struct Case {
        const char* name;
        void (*fail)();
        std::string description; // the lines after the header, up to the backtrace
    };
    const Case cases[] = {
        {"signal", segfault, "panicked at <unknown>:0:0:\nfatal signal SIGSEGV \\(invalid memory reference\\)\n"},
        {"uncaught exception", throw_uncaught, "panicked at <unknown>:0:0:\nthe game folder vanished\n"},
        {"fatal error", fatal_failure,
         "panicked at [^\n]*crash_log_test\\.cpp:[0-9]+:[0-9]+:\nunable to create thread with 8MiB stack\n"},
    };
    fs::path log = vyre::testing::current_home().localappdata() / "com.vyre.ridiradaduvode" / "logs" / "crash.log";
    std::string before;
    for (const auto& c : cases) {
        int status = crash_child(c.fail);
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name;
        if (c.fail == fatal_failure) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 101);
        }
        std::string all = vyre::testing::read_text(log);
        ASSERT_TRUE(all.starts_with(before)) << c.name << ": earlier records must stay";
        std::string record = all.substr(before.size());
        std::regex shape("--- unix [0-9]+ v0\\.1\\.2 ---\n" + c.description + "(  [0-9]+: [^\n]*\n)*  [0-9]+: [^\n]*\n\n");
        EXPECT_TRUE(std::regex_match(record, shape)) << c.name << ":\n" << record;
        before = all;
    }

    // No local data folder at all: no record, no file.
    fs::remove(log);
    for (const char* v : {"LOCALAPPDATA", "XDG_DATA_HOME", "HOME"}) vyre::testing::unset_env(v);
    crash_child(segfault);
    crash_child(throw_uncaught);
    EXPECT_FALSE(fs::exists(log));
}

// Recursion without end: the thread's stack overflows.
int overflow(int n) {
    volatile char frame[512];
    frame[0] = static_cast<char>(n);
    if (n == 0) return frame[0];
    return overflow(n - 1) + frame[0];
}
void overflow_on_drive_thread() {
    std::thread t([] {
        prepare_thread_for_crash_log();
        (void)overflow(1 << 30);
    });
    t.join();
}
void overflow_on_executor_thread() {
    LoopMainThread main;
    Executor exec(main, 1);
    exec.spawn([] { (void)overflow(1 << 30); });
    exec.spawn_blocking([] { (void)overflow(1 << 30); });
    (void)exec.wait_idle(std::chrono::steady_clock::now() + std::chrono::seconds(30));
}

// AddressSanitizer keeps its own fault handling (and larger frames) in the child: the crash hook's
// own path is checked by the normal build.
#if defined(__SANITIZE_ADDRESS__)
#define SKIP_UNDER_ASAN() GTEST_SKIP() << "checked without AddressSanitizer"
#else
#define SKIP_UNDER_ASAN() (void)0
#endif

TEST(CrashLog, StackOverflowOnAnotherThreadIsRecorded) {
    SKIP_UNDER_ASAN();
    fs::path log = vyre::testing::current_home().localappdata() / "com.vyre.ridiradaduvode" / "logs" / "crash.log";
    for (auto fail : {overflow_on_drive_thread, overflow_on_executor_thread}) {
        fs::remove(log);
        int status = crash_child(fail);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
        EXPECT_NE(vyre::testing::read_text(log).find("fatal signal SIGSEGV"), std::string::npos);
    }
}

TEST(CrashLog, ANamedPipeInTheLogsPlaceIsLeftAloneWithoutWaiting) {
    SKIP_UNDER_ASAN();
    fs::path log = vyre::testing::current_home().localappdata() / "com.vyre.ridiradaduvode" / "logs" / "crash.log";
    fs::create_directories(log.parent_path());
    fs::remove(log);
    ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0);
    // A hang would end in SIGALRM instead of the crash's own signal.
    int status = crash_child([] {
        ::alarm(10);
        segfault();
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
    EXPECT_TRUE(fs::is_fifo(log));
    fs::remove(log);
}

} // namespace
} // namespace app
