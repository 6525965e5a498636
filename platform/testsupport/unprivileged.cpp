#include "vyre/testing/unprivileged.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace vyre::testing {

bool ran_unprivileged_copy() {
    if (::geteuid() != 0) return false;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    std::error_code ec;
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec) {
        ADD_FAILURE() << "cannot find the test program: " << ec.message();
        return true;
    }
    // A checkout private to root (made in a folder only root may enter, as `mktemp -d` makes) cannot
    // be read by the unprivileged user: the test is skipped, saying why, rather than failing on it.
    for (auto dir = std::filesystem::path(exe).parent_path(); dir.has_relative_path(); dir = dir.parent_path()) {
        const auto perms = std::filesystem::status(dir, ec).permissions();
        if (!ec && (perms & std::filesystem::perms::others_exec) == std::filesystem::perms::none) {
            [&] { GTEST_SKIP() << "the checkout is private to its owner (" << dir.string()
                               << " cannot be entered by others), so it cannot be run as an unprivileged user"; }();
            return true;
        }
    }
    std::vector<std::string> args = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                     "--inh-caps=-all", exe, filter};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return true;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        // The private home of this process belongs to root; the copy makes its own below /tmp.
        ::setenv("TMPDIR", "/tmp", 1);
        ::execvp("setpriv", argv.data());
        _exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const bool passed = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                        text.find("[  PASSED  ] 1 test.") != std::string::npos;
    if (!passed) ADD_FAILURE() << "the test failed as an unprivileged user:\n" << text;
    return true;
}

} // namespace vyre::testing
