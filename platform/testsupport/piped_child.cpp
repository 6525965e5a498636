/*
 * Forks a program with pipes on its standard input and output and gives the test reads and waits
 * that end at a deadline. The constructor fills an Impl that the other methods work from, where a
 * pipe end of -1 means closed. Destruction closes both pipes, then kills and reaps a child that
 * wait has not yet seen end.
 */
#include "vyre/testing/piped_child.hpp"

#include <csignal>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vyre::testing {

struct PipedChild::Impl {
    pid_t pid = -1;
    int in = -1, out = -1;
    bool exited = false;
    int code = -1;
};

PipedChild::PipedChild(const std::filesystem::path& exe, const std::vector<std::string>& args,
                       const std::filesystem::path& stderr_file, const std::string& argv0)
    : impl_(std::make_unique<Impl>()) {
    int in[2], out[2];
    // Close-on-exec keeps these ends out of programs started by exec; a stray copy of the write
    // end would keep the child's input from ever closing. The dup2 calls below clear the flag on 0
    // and 1.
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    std::vector<std::string> all{argv0.empty() ? exe.string() : argv0};
    all.insert(all.end(), args.begin(), args.end());
    // These point into the strings of `all`, which must stay unchanged until execv.
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string err_path = stderr_file.empty() ? std::string("/dev/null") : stderr_file.string();
    const pid_t parent = getpid();
    impl_->pid = fork();
    if (impl_->pid == 0) {
        // The child never outlives the test, whatever way the test ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only a parent that ends after prctl; if it ended before, the
        // parent id has already changed.
        if (getppid() != parent) _exit(127);
        // Default handling of a write into a closed pipe, whatever the test process ignores.
        signal(SIGPIPE, SIG_DFL);
        dup2(in[0], 0);
        dup2(out[1], 1);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (err >= 0) dup2(err, 2);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    close(in[0]);
    // With this copy of the write end left open, read_all would never see end of file.
    close(out[1]);
    impl_->in = in[1];
    impl_->out = out[0];
}

PipedChild::~PipedChild() {
    close_stdin();
    close_stdout();
    if (impl_->pid > 0 && !impl_->exited) {
        kill(impl_->pid, SIGKILL);
        waitpid(impl_->pid, nullptr, 0);
    }
}

long long PipedChild::pid() const { return impl_->pid > 0 ? impl_->pid : 0; }

void PipedChild::write(const std::string& s) {
    if (impl_->in >= 0) (void)::write(impl_->in, s.data(), s.size());
}

void PipedChild::close_stdin() {
    if (impl_->in >= 0) close(impl_->in);
    impl_->in = -1;
}

void PipedChild::close_stdout() {
    if (impl_->out >= 0) close(impl_->out);
    impl_->out = -1;
}

std::string PipedChild::read_all(std::chrono::milliseconds limit) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + limit;
    char buf[4096];
    while (impl_->out >= 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd p{impl_->out, POLLIN, 0};
        // Slices of 50 ms keep the deadline checked; a hang-up also wakes poll, and the read then
        // returns 0.
        if (poll(&p, 1, 50) <= 0) continue;
        ssize_t n = read(impl_->out, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

std::string PipedChild::read_line(std::chrono::milliseconds limit) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + limit;
    char c;
    while (impl_->out >= 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd p{impl_->out, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        // One byte at a time leaves what follows the line feed in the pipe for the next read.
        if (read(impl_->out, &c, 1) != 1 || c == '\n') break;
        got.push_back(c);
    }
    return got;
}

int PipedChild::wait(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Once the child is reaped the stored code is returned, since its id can no longer be waited
    // on.
    while (!impl_->exited) {
        if (impl_->pid <= 0) return -1;
        int status = 0;
        pid_t r = waitpid(impl_->pid, &status, WNOHANG);
        if (r == impl_->pid) {
            impl_->exited = true;
            impl_->code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return impl_->code;
}

bool PipedChild::exited() const { return impl_->exited; }

} // namespace vyre::testing
