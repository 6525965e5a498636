#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/crash_log.hpp"
#include "app/executor.hpp"
#include "vyre/testing/temp_home.hpp"

namespace app {
namespace {
namespace fs = std::filesystem;

#ifdef _WIN32
// The failing child is a fork of the test process with the hook installed, and its end is read as
// a POSIX wait status.
constexpr const char* kNoFork = "the failing child is a fork of the test process (POSIX only)";
#else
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
#endif

// An exception that escapes a thread's body ends the program.
[[maybe_unused]] void throw_uncaught() {
    std::thread t([] { throw std::runtime_error("the game folder vanished"); });
    t.join();
}
// Whether the line `text` is `pattern`, where '#' stands for one or more digits and '*' for any text.
bool line_matches(std::string_view text, std::string_view pattern) {
    if (pattern.empty()) return text.empty();
    if (pattern[0] == '*') {
        for (std::size_t i = 0; i <= text.size(); ++i)
            if (line_matches(text.substr(i), pattern.substr(1))) return true;
        return false;
    }
    if (pattern[0] == '#') {
        std::size_t n = 0;
        while (n < text.size() && std::isdigit(static_cast<unsigned char>(text[n]))) ++n;
        for (std::size_t i = n; i >= 1; --i)
            if (line_matches(text.substr(i), pattern.substr(1))) return true;
        return false;
    }
    return !text.empty() && text[0] == pattern[0] && line_matches(text.substr(1), pattern.substr(1));
}

// Whether `record` is one crash record: its header, the lines `description`, a backtrace of one
// frame or more, and an empty line.
bool is_record(std::string_view record, const std::vector<std::string>& description) {
    if (!record.ends_with("\n\n")) return false;
    std::vector<std::string_view> lines;
    for (std::string_view rest = record.substr(0, record.size() - 1); !rest.empty();) {
        const std::size_t end = rest.find('\n');
        lines.push_back(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
    if (lines.size() < description.size() + 2 || !line_matches(lines[0], "--- unix # v0.1.2 ---")) return false;
    for (std::size_t i = 0; i < description.size(); ++i)
        if (!line_matches(lines[1 + i], description[i])) return false;
    for (std::size_t i = 1 + description.size(); i < lines.size(); ++i)
        if (!line_matches(lines[i], "  #: *")) return false;
    return true;
}

TEST(CrashLogShape, RecordsAreToldFromOtherText) {
    const std::vector<std::string> desc = {"panicked at *x.cpp:#:#:", "boom"};
    struct Case {
        const char* record;
        bool is;
    } cases[] = {
        {"--- unix 12 v0.1.2 ---\npanicked at /src/x.cpp:3:14:\nboom\n  0: f\n  1: g()\n\n", true},
        {"--- unix 12 v0.1.2 ---\npanicked at /src/x.cpp:3:14:\nboom\n\n", false},     // no frame
        {"--- unix 12 v0.1.2 ---\npanicked at /src/x.cpp:3:14:\nboom\n  0: f\n", false}, // no empty line
        {"--- unix v0.1.2 ---\npanicked at /src/x.cpp:3:14:\nboom\n  0: f\n\n", false},   // no process id
        {"--- unix 12 v0.1.2 ---\npanicked at /src/x.cpp:3:\nboom\n  0: f\n\n", false},   // no column
        {"--- unix 12 v0.1.2 ---\npanicked at /src/x.cpp:3:14:\nboom!\n  0: f\n\n", false},
        {"--- unix 12 v0.1.2 ---\npanicked at /src/x.cpp:3:14:\nboom\n  x: f\n\n", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_record(c.record, desc), c.is) << c.record;
}

#ifndef _WIN32
void segfault() { raise(SIGSEGV); }
#endif
[[maybe_unused]] void fatal_failure() { fatal("unable to create thread with 8MiB stack"); }

TEST(CrashLog, AFailingProcessAppendsExactlyOneRecordPerFailure) {
#ifdef _WIN32
    GTEST_SKIP() << kNoFork;
#else
    struct Case {
        const char* name;
        void (*fail)();
        std::vector<std::string> description; // the lines after the header, up to the backtrace
    };
    const Case cases[] = {
        {"signal", segfault, {"panicked at <unknown>:0:0:", "fatal signal SIGSEGV (invalid memory reference)"}},
        {"uncaught exception", throw_uncaught, {"panicked at <unknown>:0:0:", "the game folder vanished"}},
        {"fatal error", fatal_failure,
         {"panicked at *crash_log_test.cpp:#:#:", "unable to create thread with 8MiB stack"}},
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
        EXPECT_TRUE(is_record(record, c.description)) << c.name << ":\n" << record;
        before = all;
    }

    // No local data folder at all: no record, no file.
    fs::remove(log);
    for (const char* v : {"LOCALAPPDATA", "XDG_DATA_HOME", "HOME"}) vyre::testing::unset_env(v);
    crash_child(segfault);
    crash_child(throw_uncaught);
    EXPECT_FALSE(fs::exists(log));
#endif
}

// Recursion without end: the thread's stack overflows.
[[maybe_unused]] int overflow(int n) {
    volatile char frame[512];
    frame[0] = static_cast<char>(n);
    if (n == 0) return frame[0];
    return overflow(n - 1) + frame[0];
}
[[maybe_unused]] void overflow_on_drive_thread() {
    std::thread t([] {
        prepare_thread_for_crash_log();
        (void)overflow(1 << 30);
    });
    t.join();
}
[[maybe_unused]] void overflow_on_executor_thread() {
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
#ifdef _WIN32
    GTEST_SKIP() << kNoFork;
#else
    SKIP_UNDER_ASAN();
    fs::path log = vyre::testing::current_home().localappdata() / "com.vyre.ridiradaduvode" / "logs" / "crash.log";
    for (auto fail : {overflow_on_drive_thread, overflow_on_executor_thread}) {
        fs::remove(log);
        int status = crash_child(fail);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
        EXPECT_NE(vyre::testing::read_text(log).find("fatal signal SIGSEGV"), std::string::npos);
    }
#endif
}

TEST(CrashLog, ANamedPipeInTheLogsPlaceIsLeftAloneWithoutWaiting) {
#ifdef _WIN32
    GTEST_SKIP() << kNoFork;
#else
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
#endif
}

} // namespace
} // namespace app
