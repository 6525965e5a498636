#include "vyre/platform/exec.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

using namespace vyre::platform;

namespace {

// Runs `fn` in a child process; answers the child's exit code.
template <class Fn> int in_child(Fn fn) {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(fn());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Exec, ArgumentsOfTheRunningProcess) {
    auto args = current_process_args();
    ASSERT_FALSE(args.empty());
    EXPECT_NE(args[0].find("vyre_platform_tests"), std::string::npos);
}

TEST(Exec, ReplacesTheImageKeepingTheProcessId) {
    // The new image exits 7 only when it runs under the same process id.
    EXPECT_EQ(in_child([] {
                  std::string expected = std::to_string(::getpid());
                  auto r = replace_process_image("/bin/sh", {"sh", "-c", "[ \"$$\" = " + expected + " ] && exit 7"});
                  (void)r;
                  return 1;
              }),
              7);
    EXPECT_EQ(in_child([] {
                  auto r = replace_process_image("/nonexistent/program", {"program"});
                  return !r && r.error() == "No such file or directory (os error 2)" ? 3 : 4;
              }),
              3);
}

} // namespace
