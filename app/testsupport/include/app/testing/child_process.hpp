#pragma once
// A child process for tests (killed when the test process ends), its standard input and output on
// pipes, standard error to a file; waited for with a deadline (by default the hang guard of
// vyre/testing/eventually.hpp).
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "vyre/testing/eventually.hpp"
#include "vyre/testing/piped_child.hpp"

namespace app::testing {

using vyre::testing::kHangGuard;

class Child {
public:
    // argv[0] is the program's path unless `argv0` names another first argument (Linux).
    // `stderr_file` empty: standard error goes nowhere.
    Child(const std::filesystem::path& exe, std::vector<std::string> args, const std::filesystem::path& stderr_file = {},
          const std::string& argv0 = "")
        : child_(exe, args, stderr_file, argv0) {}

    long long pid() const { return child_.pid(); }
    void write(const std::string& s) { child_.write(s); }
    void close_stdin() { child_.close_stdin(); }
    // Closes this end of the child's standard output: its next write finds no reader.
    void close_stdout() { child_.close_stdout(); }
    // Reads standard output until it closes (every writer has ended) or the deadline passes.
    std::string read_all(std::chrono::milliseconds limit = kHangGuard) { return child_.read_all(limit); }
    // Reads one line of standard output (without its line feed), or what came before the deadline.
    std::string read_line(std::chrono::milliseconds limit = kHangGuard) { return child_.read_line(limit); }
    // The exit code, or -1 when the process is still running at the deadline (or died by a signal).
    int wait(std::chrono::milliseconds limit = kHangGuard) { return child_.wait(limit); }
    bool exited() const { return child_.exited(); }

private:
    vyre::testing::PipedChild child_;
};

} // namespace app::testing

namespace app::testing {

struct RunResult {
    int code = -1;
    std::string out; // standard output
};

// Runs a program to its end with `input` on its standard input (then closed); standard error goes
// nowhere.
inline RunResult run_program(const std::filesystem::path& exe, std::vector<std::string> args, const std::string& input = "") {
    Child child(exe, std::move(args));
    child.write(input);
    child.close_stdin();
    RunResult r;
    r.out = child.read_all();
    r.code = child.wait();
    return r;
}

} // namespace app::testing
