#include "vyre/platform/spawn.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "vyre/platform/fs.hpp"

extern char** environ;

namespace vyre::platform {
namespace fs = std::filesystem;

namespace {

// Children whose handle was let go are reaped by a small thread each, so they never stay zombies.
void reap_later(Pid pid) {
    std::thread([pid] {
        int status = 0;
        while (waitpid(static_cast<pid_t>(pid), &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

std::vector<std::string> build_env(const SpawnOptions& o) {
    std::map<std::string, std::string> overrides(o.env.begin(), o.env.end());
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string_view kv(*e);
        auto eq = kv.find('=');
        std::string key(kv.substr(0, eq));
        if (overrides.contains(key)) continue;
        out.emplace_back(kv);
    }
    for (const auto& [k, v] : o.env) out.push_back(k + "=" + v);
    return out;
}

struct Pipes {
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    ~Pipes() {
        for (int fd : {out[0], out[1], err[0], err[1]})
            if (fd >= 0) ::close(fd);
    }
};

std::expected<Pid, std::string> do_spawn(const SpawnOptions& o, Pipes* pipes) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    struct FaGuard {
        posix_spawn_file_actions_t* fa;
        ~FaGuard() { posix_spawn_file_actions_destroy(fa); }
    } fa_guard{&fa};
    if (o.cwd) {
        // Checked here so that a missing folder is reported as such rather than as a failed exec.
        std::error_code ec;
        if (!fs::is_directory(*o.cwd, ec)) return std::unexpected(os_error_text(ENOENT));
        posix_spawn_file_actions_addchdir_np(&fa, o.cwd->c_str());
    }
    if (pipes) {
        posix_spawn_file_actions_adddup2(&fa, pipes->out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&fa, pipes->err[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&fa, pipes->out[0]);
        posix_spawn_file_actions_addclose(&fa, pipes->err[0]);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    struct AttrGuard {
        posix_spawnattr_t* a;
        ~AttrGuard() { posix_spawnattr_destroy(a); }
    } attr_guard{&attr};
    // The child starts with default signal handling even where we ignore SIGPIPE.
    sigset_t def;
    sigemptyset(&def);
    sigaddset(&def, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &def);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    const std::string exe = o.exe.string();
    std::vector<std::string> args;
    args.push_back(exe);
    for (const auto& a : o.args) args.push_back(a);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto env = build_env(o);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    const bool search = exe.find('/') == std::string::npos;
    int rc = search ? posix_spawnp(&pid, exe.c_str(), &fa, &attr, argv.data(), envp.data())
                    : posix_spawn(&pid, exe.c_str(), &fa, &attr, argv.data(), envp.data());
    if (rc != 0) return std::unexpected(os_error_text(rc));
    return static_cast<Pid>(pid);
}

std::expected<int, std::string> wait_pid(Pid pid) {
    int status = 0;
    for (;;) {
        pid_t r = waitpid(static_cast<pid_t>(pid), &status, 0);
        if (r >= 0) break;
        if (errno == EINTR) continue;
        return std::unexpected(os_error_text(errno));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

std::vector<pid_t> own_threads() {
    std::vector<pid_t> out;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
            out.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
        }
        closedir(d);
    }
    return out;
}

constexpr int kIdleNice = 19;
constexpr int kHighNice = -10;

// Classes are stored as nice + 100, so that 0 stays "unknown".
int nice_to_class(int nice) { return nice + 100; }
int class_to_nice(int cls) { return cls - 100; }

} // namespace

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
    if (this != &o) {
        release();
        pid_ = std::exchange(o.pid_, 0);
    }
    return *this;
}

ChildProcess::~ChildProcess() { release(); }

std::expected<int, std::string> ChildProcess::wait() {
    if (pid_ == 0) return std::unexpected(std::string("no process"));
    auto r = wait_pid(pid_);
    pid_ = 0;
    return r;
}

bool ChildProcess::set_high_priority() {
    if (pid_ == 0) return false;
    return setpriority(PRIO_PROCESS, static_cast<id_t>(pid_), kHighNice) == 0;
}

void ChildProcess::release() {
    if (pid_ != 0) reap_later(std::exchange(pid_, 0));
}

std::expected<ChildProcess, std::string> spawn_process(const SpawnOptions& options) {
    auto pid = do_spawn(options, nullptr);
    if (!pid) return std::unexpected(pid.error());
    return ChildProcess(*pid);
}

std::expected<ProcessOutput, std::string> run_process_capture(const SpawnOptions& options) {
    Pipes p;
    if (pipe2(p.out, O_CLOEXEC) != 0 || pipe2(p.err, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
    auto pid = do_spawn(options, &p);
    if (!pid) return std::unexpected(pid.error());
    ::close(std::exchange(p.out[1], -1));
    ::close(std::exchange(p.err[1], -1));
    ProcessOutput result;
    pollfd fds[2] = {{p.out[0], POLLIN, 0}, {p.err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
    auto code = wait_pid(*pid);
    if (!code) return std::unexpected(code.error());
    result.exit_code = *code;
    return result;
}

int own_priority_class() {
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, 0);
    if (nice == -1 && errno != 0) return 0;
    return nice_to_class(nice);
}

int set_own_priority_idle() {
    int before = own_priority_class();
    for (pid_t tid : own_threads()) setpriority(PRIO_PROCESS, static_cast<id_t>(tid), kIdleNice);
    return before;
}

void restore_own_priority(int priority_class) {
    if (priority_class == 0) return;
    for (pid_t tid : own_threads()) setpriority(PRIO_PROCESS, static_cast<id_t>(tid), class_to_nice(priority_class));
}

} // namespace vyre::platform
