/*
 * Starts real child processes, for the most part the helper program, and checks what reaches them
 * and what comes back: arguments, folder, environment, output, exit codes and priority. For
 * arguments, the helper echoes each one followed by a NUL, and the list cut from that output has
 * to equal the list sent. Further tests look children up by name or id and end them by request or
 * by force. Where a test depends on a child's state, it waits for a sign of it, such as a window
 * or an exit, and not for a fixed time.
 */
#include <gtest/gtest.h>

#include "vyre/platform/process.hpp"
#include "vyre/platform/spawn.hpp"
#include "vyre/testing/temp_home.hpp"
#include "win_helpers.hpp"
#include "win_internal.hpp"

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <thread>

namespace fs = std::filesystem;
using namespace vyre::platform;
using vyre::wintest::helper_exe;

namespace {
// Takes NUL as the end of a piece, not as a separator, so empty arguments survive: "a", NUL, NUL,
// "b", NUL gives "a", "" and "b", with no extra piece after the last NUL.
std::vector<std::string> split_nul(const std::string& s) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < s.size()) {
        auto nul = s.find('\0', at);
        // Without a further NUL the count becomes huge, and substr then stops at the end of the
        // text.
        out.push_back(s.substr(at, nul - at));
        at = nul == std::string::npos ? s.size() : nul + 1;
    }
    return out;
}

bool contains(const std::vector<Pid>& v, Pid p) { return std::find(v.begin(), v.end(), p) != v.end(); }

// Gives the helper's standard output. If the run fails, the test is marked as failed and the
// caller goes on with an empty string.
std::string run_helper(std::vector<std::string> args) {
    SpawnOptions o;
    o.exe = helper_exe();
    o.args = std::move(args);
    o.no_window = true;
    auto r = run_process_capture(o);
    // The part after << is evaluated only when the check fails, so error() is not called on a
    // result that has a value.
    EXPECT_TRUE(r.has_value()) << r.error();
    return r ? r->out : std::string();
}
} // namespace

TEST(Spawn, ArgumentsArriveExactlyAsGiven) {
    // Empty text, quotes, and backslashes before a quote or at the end are where quoting goes
    // wrong most easily. %PATH% and ^& have to arrive unexpanded, which they would not if a
    // command shell stood in between.
    const std::vector<std::string> table = {
        "plain",
        "with space",
        "",
        "quote\"inside",
        "\"",
        "\\\"",
        "trailing\\",
        "trailing space\\ ",
        "spaced and trailing \\",
        "C:\\Program Files\\Assetto Corsa\\",
        "\\\\server\\share\\",
        "a\\\\\"b",
        "tab\there",
        "line\nbreak",
        "-flag=\"x y\"",
        "%PATH% ^& | <>",
        "non-ASCII \xC3\xA4\xC3\xB6 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8F\x81",
    };
    std::vector<std::string> args = {"echo"};
    args.insert(args.end(), table.begin(), table.end());
    EXPECT_EQ(split_nul(run_helper(args)), table);
}

TEST(Spawn, QuotingFollowsTheRuntimesRules) {
    // Backslashes are doubled only where a quote follows. a\b stays as it is, while the one ending
    // "a b\" is doubled because the closing quote comes next. In a\"b the backslash is doubled and
    // the quote gets one of its own, which makes three.
    struct Case {
        const char* arg;
        const char* quoted;
    } cases[] = {
        {"abc", "abc"},
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"a\\b", "a\\b"},
        {"a b\\", "\"a b\\\\\""},
        {"a\"b", "\"a\\\"b\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
    };
    for (const auto& c : cases) EXPECT_EQ(win::quote_argument(c.arg), c.quoted) << c.arg;
}

TEST(Spawn, WorkingFolderEnvironmentAndOutput) {
    const fs::path dir = vyre::testing::make_temp_dir("cwd dir \xC3\xBC");
    ::SetEnvironmentVariableW(L"VYRE_CASE", L"inherited");
    SpawnOptions o;
    o.exe = helper_exe();
    o.args = {"where", "VYRE_CASE"};
    o.cwd = dir;
    // This has to replace the inherited value, not stand beside it, and the '=' inside the value
    // must not be taken for the end of the name.
    o.env = {{"vyre_case", "a b=c \xC3\xBC"}}; // names compare ignoring case
    auto r = run_process_capture(o);
    ASSERT_TRUE(r) << r.error();
    const auto nl = r->out.find('\n');
    ASSERT_NE(nl, std::string::npos) << r->out;
    // Compared as folders and not as text, since one folder can be spelled in several ways.
    EXPECT_TRUE(fs::equivalent(fs::u8path(r->out.substr(0, nl)), dir)) << r->out;
    EXPECT_EQ(r->out.substr(nl + 1), "a b=c \xC3\xBC");

    o.args = {"outerr"};
    o.cwd.reset();
    r = run_process_capture(o);
    ASSERT_TRUE(r) << r.error();
    // An exit code other than 0 is a result, not an error of the call.
    EXPECT_EQ(r->exit_code, 3);
    EXPECT_EQ(r->out, "out");
    EXPECT_EQ(r->err, "err");
}

TEST(Spawn, FailuresAndExitCodes) {
    struct Case {
        fs::path exe;
        std::vector<std::string> args;
        bool starts;
        int code;
    };
    // 3010 shows that the code is kept whole: cut to a byte it would come out as 194.
    const Case cases[] = {
        {"C:\\nonexistent\\prog.exe", {}, false, 0},
        {"no-such-program-anywhere", {}, false, 0},
        {"cmd", {"/c", "exit 0"}, true, 0}, // found through the search path, ".exe" added
        {helper_exe(), {"exit", "42"}, true, 42},
        {helper_exe(), {"exit", "3010"}, true, 3010},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exe.string());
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
    missing_cwd.exe = helper_exe();
    missing_cwd.args = {"exit", "0"};
    missing_cwd.cwd = "C:\\nonexistent-folder";
    // A missing working folder has to fail the start itself, rather than let the child run
    // somewhere else.
    EXPECT_FALSE(spawn_process(missing_cwd).has_value());
}

TEST(Processes, FoundByNameInOtherCaseAliveThenNot) {
    const fs::path dir = vyre::testing::make_temp_dir();
    // The copy has a name of its own, so the search by name tells it from other running helpers.
    const fs::path copy = dir / "VyreSleeper.exe";
    fs::copy_file(helper_exe(), copy);
    SpawnOptions o;
    o.exe = copy;
    // It runs until the test has looked at it, however long that takes on a busy machine.
    o.args = {"until", win::from_wide((dir / "done").wstring())};
    auto child = spawn_process(o);
    ASSERT_TRUE(child) << child.error();
    const Pid pid = child->pid();
    EXPECT_TRUE(contains(find_process_ids("VYRESLEEPER.exe"), pid));
    // One letter short: the whole name has to match, not just its beginning.
    EXPECT_FALSE(contains(find_process_ids("vyresleeper.ex"), pid));
    EXPECT_TRUE(process_has_exe_name(pid, "vyresleeper.exe"));
    EXPECT_FALSE(process_has_exe_name(pid, "acs.exe"));
    EXPECT_TRUE(is_process_alive(pid));
    EXPECT_TRUE(child->set_high_priority());
    {
        // Asks the system through a separate handle, so the check does not rest on what
        // set_high_priority reported.
        HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(::GetPriorityClass(h), static_cast<DWORD>(HIGH_PRIORITY_CLASS));
        ::CloseHandle(h);
    }
    // The helper looks for this file every 10 ms and ends once it is there.
    vyre::testing::write_text(dir / "done", "");
    EXPECT_EQ(child->wait().value_or(-1), 0);
    // An ended process can still be opened by its id while a handle to it is left, so opening it
    // is no proof that it runs.
    EXPECT_FALSE(is_process_alive(pid));
    EXPECT_FALSE(contains(find_process_ids("vyresleeper.exe"), pid));
}

TEST(Processes, OwnProcess) {
    EXPECT_TRUE(is_process_alive(current_pid()));
    EXPECT_EQ(current_exe_name(), "vyre_platform_tests.exe");
    EXPECT_TRUE(contains(find_process_ids("VYRE_PLATFORM_TESTS.EXE"), current_pid()));
    EXPECT_TRUE(process_has_exe_name(current_pid(), "vyre_platform_tests.exe"));
    EXPECT_FALSE(is_process_alive(0));
}

TEST(Spawn, OwnPriorityIdleAndBack) {
    const int before = own_priority_class();
    // The checks below assume a start at normal priority, so a test program started at another
    // class stops here.
    ASSERT_EQ(before, NORMAL_PRIORITY_CLASS);
    // Returns the class to put back later. A result of 0 means nothing was changed, and
    // restore_own_priority(0) accordingly succeeds and leaves the class alone.
    EXPECT_EQ(set_own_priority_idle(), before);
    EXPECT_EQ(own_priority_class(), IDLE_PRIORITY_CLASS);
    EXPECT_EQ(set_own_priority_idle(), 0) << "already idle: nothing to put back twice";
    // A child started while the program idles starts at the class from before.
    EXPECT_EQ(run_helper({"priority"}), std::to_string(NORMAL_PRIORITY_CLASS));
    EXPECT_TRUE(restore_own_priority(before));
    EXPECT_EQ(own_priority_class(), before);
    EXPECT_TRUE(restore_own_priority(0));
    EXPECT_EQ(own_priority_class(), before);
}

namespace {
// Tells whether the process has a top-level window of the helper's class. The callback has to be a
// plain function pointer and cannot capture, so want carries the id in and the answer out.
bool has_window(Pid pid) {
    std::pair<DWORD, bool> want{pid, false};
    ::EnumWindows(
        [](HWND w, LPARAM data) -> BOOL {
            auto* p = reinterpret_cast<std::pair<DWORD, bool>*>(data);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(w, &owner);
            // The helper's own window, not one the system makes for its thread first (Wine's
            // input-method window): asked to close before the helper's window is there, the
            // helper would never be asked.
            wchar_t name[64] = {};
            if (owner == p->first && ::GetClassNameW(w, name, 64) > 0 && std::wcscmp(name, L"VyreHelperWindow") == 0)
                p->second = true;
            // Goes on to the next window even after a match; second is not set back, so the answer
            // stays.
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&want));
    return want.second;
}
} // namespace

TEST(Spawn, LookingWithoutWaitingAndEnding) {
    SpawnOptions o;
    o.exe = helper_exe();
    o.args = {"exit", "4"};
    auto quick = spawn_process(o);
    ASSERT_TRUE(quick) << quick.error();
    while (!quick->has_exited().value_or(true)) ::Sleep(2);
    // The loop above also stops when the look itself fails, so this makes sure that it was a real
    // exit.
    EXPECT_EQ(quick->has_exited(), true);
    EXPECT_FALSE(quick->terminate()); // nothing left to end
    EXPECT_FALSE(quick->kill());
    EXPECT_EQ(quick->wait(), 4); // the code kept from the look

    // A program with a window is asked to close it and ends by itself.
    o.args = {"window"};
    auto windowed = spawn_process(o);
    ASSERT_TRUE(windowed) << windowed.error();
    // Bounded, so that a child which never shows its window fails the next check instead of
    // hanging the test.
    for (int i = 0; i < 10000 && !has_window(windowed->pid()); ++i) ::Sleep(2);
    ASSERT_TRUE(has_window(windowed->pid()));
    EXPECT_EQ(windowed->has_exited(), false);
    EXPECT_TRUE(windowed->terminate());
    // It has ten seconds to end by itself; a helper that never does is ended, and the test fails
    // on its exit code rather than waiting for ever.
    for (int i = 0; i < 5000 && !windowed->has_exited().value_or(true); ++i) ::Sleep(2);
    if (!windowed->has_exited().value_or(true)) windowed->kill();
    // 7 has to come from the child itself, as an end by force gives 1 in the checks below.
    EXPECT_EQ(windowed->wait(), 7);

    // One without a window cannot be asked: it is ended.
    o.args = {"sleep", "30000"};
    auto windowless = spawn_process(o);
    ASSERT_TRUE(windowless) << windowless.error();
    EXPECT_TRUE(windowless->terminate());
    EXPECT_EQ(windowless->wait(), 1);

    // o still holds the sleep arguments, so this child would run for 30 seconds if it were not
    // ended.
    auto killed = spawn_process(o);
    ASSERT_TRUE(killed) << killed.error();
    EXPECT_TRUE(killed->kill());
    EXPECT_EQ(killed->wait(), 1);
    // A child known only by its id is reached too.
    auto other = spawn_process(o);
    ASSERT_TRUE(other) << other.error();
    // Two objects now stand for one child: by_id ends it, and other, which started it, reads the
    // exit code.
    ChildProcess by_id(other->pid());
    EXPECT_EQ(by_id.has_exited(), false);
    EXPECT_TRUE(by_id.kill());
    EXPECT_EQ(other->wait(), 1);
    by_id.release();
}
