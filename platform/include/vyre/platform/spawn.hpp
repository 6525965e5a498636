#pragma once
// Starting child processes, waiting for them, and process priorities.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vyre/platform/process.hpp"

namespace vyre::platform {

struct SpawnOptions {
    // The program: a path, or a bare file name looked up in the search path.
    std::filesystem::path exe;
    // The arguments after the program's name, passed as they are (no shell).
    std::vector<std::string> args{};
    // The child's working folder; none keeps ours.
    std::optional<std::filesystem::path> cwd{};
    // Variables set (or replaced) on top of the inherited environment.
    std::vector<std::pair<std::string, std::string>> env{};
    // Windows: start without a console window. Nothing to do here.
    bool no_window = false;
};

// A started child. Dropping it without wait() leaves the child running; it is reaped by the
// system when it ends (the handle lets it go).
class ChildProcess {
public:
    ChildProcess() = default;
    explicit ChildProcess(Pid pid) : pid_(pid) {}
    ChildProcess(ChildProcess&& o) noexcept
        : pid_(std::exchange(o.pid_, 0)), exit_code_(std::exchange(o.exit_code_, std::nullopt)) {}
    ChildProcess& operator=(ChildProcess&& o) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    Pid pid() const { return pid_; }
    // Waits until the child ends; its exit code (128 + signal number when a signal ended it).
    std::expected<int, std::string> wait();
    // Whether the child has ended, without waiting (an ended child is reaped; wait() then gives
    // its exit code at once).
    std::expected<bool, std::string> has_exited();
    // Asks the child to end (Linux: SIGTERM; Windows: a close request to each of its top-level
    // windows, and a child with no window, which cannot be asked, is ended as by kill()); false
    // when that failed or the child has ended.
    bool terminate();
    // Ends the child without asking (Linux: SIGKILL, exit code 128 + 9; Windows: exit code 1);
    // false when that failed or it has ended.
    bool kill();
    // Raises the child to high priority; best effort, false when the system refused.
    bool set_high_priority();
    // Lets the child go without waiting for it.
    void release();

private:
    Pid pid_ = 0;
    std::optional<int> exit_code_; // set once has_exited() reaped the child
};

// Starts a program. The error is os_error_text of the failure (a missing program included). The
// child inherits no descriptor but the standard three, and starts at the priority the program had
// before set_own_priority_idle, never at idle.
std::expected<ChildProcess, std::string> spawn_process(const SpawnOptions& options);

struct ProcessOutput {
    int exit_code = 0;
    std::string out; // standard output
    std::string err; // standard error
};

// Starts a program with its standard output and error captured and waits for it to end.
std::expected<ProcessOutput, std::string> run_process_capture(const SpawnOptions& options);

// The own process's priority, as an opaque class value; 0 when it cannot be read.
int own_priority_class();
// Sets the own process (every thread of it) to idle priority; returns the class it had. Only done
// when the process may raise its priority back afterwards (privilege or RLIMIT_NICE); otherwise,
// when already idle or when the class is unknown, nothing changes and 0 is returned.
int set_own_priority_idle();
// Puts back a class returned by set_own_priority_idle; 0 does nothing. False when a thread's
// priority could not be set.
bool restore_own_priority(int priority_class);

} // namespace vyre::platform
