#pragma once
// A child process for tests with its standard input and output on pipes and its standard error to
// a file: it never outlives the test process, and every wait has a deadline.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vyre::testing {

class PipedChild {
public:
    // Starts `exe` with `args`. `stderr_file` empty: standard error goes nowhere. `argv0` names
    // the program's first argument when not empty (Linux; on Windows the program's path is used).
    PipedChild(const std::filesystem::path& exe, const std::vector<std::string>& args,
               const std::filesystem::path& stderr_file = {}, const std::string& argv0 = "");
    ~PipedChild();
    PipedChild(const PipedChild&) = delete;
    PipedChild& operator=(const PipedChild&) = delete;

    // The process id (0 when it could not be started).
    long long pid() const;
    void write(const std::string& s);
    void close_stdin();
    // Closes this end of the child's standard output: its next write finds no reader.
    void close_stdout();
    // Reads standard output until it closes (every writer has ended) or the deadline passes.
    std::string read_all(std::chrono::milliseconds limit);
    // Reads one line of standard output (without its line feed), or what came before the deadline.
    std::string read_line(std::chrono::milliseconds limit);
    // The exit code, or -1 when the process is still running at the deadline (or died by a signal).
    int wait(std::chrono::milliseconds limit);
    bool exited() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace vyre::testing
