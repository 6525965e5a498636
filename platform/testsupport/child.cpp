/*
 * Runs the current test a second time in a new process and collects its output and how it ended,
 * so a test can act as another user or be killed without ending the whole program. The argument
 * travels in an environment variable set only in the child; child_argument() finds it there, which
 * tells the two runs apart.
 */
#include "vyre/testing/child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vyre::testing {

namespace {
constexpr const char* kArgument = "VYRE_TEST_CHILD_ARGUMENT";
} // namespace

ChildEnd run_test_child(const std::filesystem::path& argument, ChildOptions options) {
    ChildEnd end;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    std::error_code ec;
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec) {
        end.exit_code = -1;
        end.output = "cannot find the test program: " + ec.message();
        return end;
    }
    std::vector<std::string> args;
    // setpriv changes user and group, then runs the program named after its options. A caller that
    // is not root needs no such prefix.
    if (options.unprivileged && ::geteuid() == 0)
        args = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=-all"};
    args.push_back(exe);
    args.push_back(filter);
    std::vector<char*> argv;
    // argv points into the strings of args, so args must stay unchanged until execvp.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        end.exit_code = -1;
        return end;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::setenv(kArgument, argument.c_str(), 1);
        // The private home of this process may belong to root; the child makes its own below /tmp.
        ::setenv("TMPDIR", "/tmp", 1);
        ::execvp(argv[0], argv.data());
        // Reached only if execvp failed. _exit keeps the copied process from running the parent's
        // exit handlers and flushing its buffers again.
        _exit(127);
    }
    ::close(out[1]);
    char buf[4096];
    // Reads to the end before waiting, since a child blocked on a full pipe would never exit. A
    // process it leaves behind with this output open prolongs the loop.
    for (;;) {
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        end.output.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    end.killed = WIFSIGNALED(status);
    end.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return end;
}

std::optional<std::filesystem::path> child_argument() {
    const char* v = std::getenv(kArgument);
    if (!v) return std::nullopt;
    return std::filesystem::path(v);
}

void die_now() {
    ::kill(::getpid(), SIGKILL);
    _exit(137); // not reached
}

bool mount_small_disk(const std::filesystem::path& at, unsigned long long bytes, std::string* why) {
    std::error_code ec;
    std::filesystem::create_directories(at, ec);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) return true;
    if (why) *why = std::string("a small disk cannot be mounted here: ") + std::strerror(errno);
    return false;
}

void unmount_disk(const std::filesystem::path& at) { ::umount2(at.c_str(), MNT_DETACH); }

} // namespace vyre::testing
