#pragma once
// A child process for tests: started with fork and exec (killed when the test process ends), its standard input and output on pipes,
// standard error to a file; waited for with a deadline (by default the hang guard of vyre/testing/eventually.hpp).
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vyre/testing/eventually.hpp"

namespace app::testing {

using vyre::testing::kHangGuard;

class Child {
public:
    // argv[0] is the program's path unless `argv0` names another first argument.
    Child(const std::string& exe, std::vector<std::string> args, const std::string& stderr_file = "/dev/null",
          const std::string& argv0 = "") {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        std::vector<std::string> all{argv0.empty() ? exe : argv0};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // The child never outlives the test, whatever way the test ends.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
            // Default handling of a write into a closed pipe, whatever the test process ignores.
            signal(SIGPIPE, SIG_DFL);
            dup2(in[0], 0);
            dup2(out[1], 1);
            int err = open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (err >= 0) dup2(err, 2);
            execv(exe.c_str(), argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~Child() {
        close_stdin();
        if (out_ >= 0) close(out_);
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    void write(const std::string& s) { (void)::write(in_, s.data(), s.size()); }
    void close_stdin() {
        if (in_ >= 0) close(in_);
        in_ = -1;
    }
    // Closes this end of the child's standard output: its next write finds no reader.
    void close_stdout() {
        if (out_ >= 0) close(out_);
        out_ = -1;
    }
    // Reads standard output until it closes (every writer has ended) or the deadline passes.
    std::string read_all(std::chrono::milliseconds limit = kHangGuard) {
        std::string got;
        auto deadline = std::chrono::steady_clock::now() + limit;
        char buf[4096];
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }
    // Reads one line of standard output (without its line feed), or what came before the deadline.
    std::string read_line(std::chrono::milliseconds limit = kHangGuard) {
        std::string got;
        auto deadline = std::chrono::steady_clock::now() + limit;
        char c;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            if (read(out_, &c, 1) != 1 || c == '\n') break;
            got.push_back(c);
        }
        return got;
    }
    // The exit code, or -1 when the process is still running at the deadline (or died by a signal).
    int wait(std::chrono::milliseconds limit = kHangGuard) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!exited_) {
            int status = 0;
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                exited_ = true;
                code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return code_;
    }
    bool exited() const { return exited_; }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    bool exited_ = false;
    int code_ = -1;
};

} // namespace app::testing
