#pragma once
// A running process that the system lists under a name of the test's choosing (a game, the
// window process): a copy of a program that only waits, started from `dir` as `name` and ended
// when this goes away.
#include <filesystem>
#include <string>

#include "vyre/platform/spawn.hpp"

namespace vyre::testing {

class NamedProcess {
public:
    NamedProcess(const std::filesystem::path& dir, const std::string& name);
    ~NamedProcess();
    NamedProcess(const NamedProcess&) = delete;
    NamedProcess& operator=(const NamedProcess&) = delete;

    vyre::platform::Pid pid() const { return child_.pid(); }

private:
    vyre::platform::ChildProcess child_;
};

} // namespace vyre::testing
