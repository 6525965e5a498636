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

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "vyre/platform/fs.hpp"
#include "vyre/platform/thread.hpp"

extern char** environ;

namespace vyre::platform {
namespace fs = std::filesystem;

namespace {

// Children whose handle was let go are reaped by a small thread each, so they never stay zombies.
void reap_later(Pid pid) {
    std::thread([pid] {
        run_thread_start_hook();
        int status = 0;
        while (waitpid(static_cast<pid_t>(pid), &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

constexpr int kIdleNice = 19;
constexpr int kHighNice = -10;

// Classes are stored as nice + 100, so that 0 stays "unknown".
int nice_to_class(int nice) { return nice + 100; }
int class_to_nice(int cls) { return cls - 100; }

// While the program runs at idle priority: the class it had before, else 0. Children start at that
// class, never at idle.
std::atomic<int> g_idle_from{0};
std::mutex g_priority_mutex;

pid_t own_tid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

int thread_nice(pid_t tid) {
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    return (nice == -1 && errno != 0) ? kIdleNice : nice;
}

// Whether this process may set its nice value back down to `nice` once raised: with the
// capability to, or within RLIMIT_NICE (which allows down to 20 - limit).
bool may_lower_nice_to(int nice) {
    if (auto status = read_file("/proc/self/status")) {
        auto at = status->find("CapEff:");
        if (at != std::string::npos) {
            const unsigned long long caps = std::strtoull(status->c_str() + at + 7, nullptr, 16);
            constexpr int kCapSysNice = 23;
            if (caps & (1ULL << kCapSysNice)) return true;
        }
    }
    rlimit lim{};
    if (getrlimit(RLIMIT_NICE, &lim) != 0) return false;
    if (lim.rlim_cur == RLIM_INFINITY) return true;
    return 20 - static_cast<long long>(lim.rlim_cur) <= nice;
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
    }
    // The child gets the standard three and nothing else: not the single-instance lock, not the
    // window's or a library's files, whether or not they were opened close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&fa, STDERR_FILENO + 1);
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
    // A child takes the priority of the thread that starts it: while the program idles, the
    // starting thread goes back to the priority from before for the moment of the start, so that
    // the child never begins at idle.
    std::unique_lock lock(g_priority_mutex);
    const pid_t tid = own_tid();
    const int idle_from = g_idle_from.load();
    const int own_nice = thread_nice(tid);
    const bool lift = idle_from != 0 && own_nice > class_to_nice(idle_from) &&
                      setpriority(PRIO_PROCESS, static_cast<id_t>(tid), class_to_nice(idle_from)) == 0;
    if (!lift) lock.unlock();
    int rc = search ? posix_spawnp(&pid, exe.c_str(), &fa, &attr, argv.data(), envp.data())
                    : posix_spawn(&pid, exe.c_str(), &fa, &attr, argv.data(), envp.data());
    if (lift) setpriority(PRIO_PROCESS, static_cast<id_t>(tid), own_nice);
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

} // namespace

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
    if (this != &o) {
        release();
        pid_ = std::exchange(o.pid_, 0);
        exit_code_ = std::exchange(o.exit_code_, std::nullopt);
    }
    return *this;
}

ChildProcess::~ChildProcess() { release(); }

std::expected<int, std::string> ChildProcess::wait() {
    if (exit_code_) {
        pid_ = 0;
        return *std::exchange(exit_code_, std::nullopt);
    }
    if (pid_ == 0) return std::unexpected(std::string("no process"));
    auto r = wait_pid(pid_);
    pid_ = 0;
    return r;
}

std::expected<bool, std::string> ChildProcess::has_exited() {
    if (exit_code_) return true;
    if (pid_ == 0) return std::unexpected(std::string("no process"));
    int status = 0;
    pid_t r;
    do {
        r = waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return std::unexpected(os_error_text(errno));
    if (r == 0) return false;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    return true;
}

bool ChildProcess::terminate() {
    if (pid_ == 0 || exit_code_) return false;
    return ::kill(static_cast<pid_t>(pid_), SIGTERM) == 0;
}

bool ChildProcess::kill() {
    if (pid_ == 0 || exit_code_) return false;
    return ::kill(static_cast<pid_t>(pid_), SIGKILL) == 0;
}

bool ChildProcess::set_high_priority() {
    if (pid_ == 0) return false;
    return setpriority(PRIO_PROCESS, static_cast<id_t>(pid_), kHighNice) == 0;
}

void ChildProcess::release() {
    if (exit_code_) {
        exit_code_.reset();
        pid_ = 0;
        return;
    }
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
    std::lock_guard lock(g_priority_mutex);
    int before = own_priority_class();
    if (before == 0 || g_idle_from.load() != 0) return 0;
    // Lowered only when it can be raised again: an ordinary user cannot lower a nice value, and a
    // program left at idle for good would hand idle to every program it starts later.
    if (class_to_nice(before) >= kIdleNice || !may_lower_nice_to(class_to_nice(before))) return 0;
    g_idle_from.store(before);
    for (pid_t tid : own_threads()) setpriority(PRIO_PROCESS, static_cast<id_t>(tid), kIdleNice);
    return before;
}

bool restore_own_priority(int priority_class) {
    if (priority_class == 0) return true;
    std::lock_guard lock(g_priority_mutex);
    bool ok = true;
    for (pid_t tid : own_threads()) {
        if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), class_to_nice(priority_class)) != 0 && errno != ESRCH)
            ok = false;
    }
    g_idle_from.store(0);
    return ok;
}

} // namespace vyre::platform
