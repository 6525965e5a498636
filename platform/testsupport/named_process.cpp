/*
 * Copies the sleep program under the wanted name and runs the copy, so the system lists that name;
 * destruction kills a process that did start, then waits for its end.
 */
#include "vyre/testing/named_process.hpp"

#include <gtest/gtest.h>

namespace vyre::testing {

// A copy of sleep(1).
NamedProcess::NamedProcess(const std::filesystem::path& dir, const std::string& name) {
    const std::filesystem::path exe = dir / name;
    std::filesystem::copy_file("/bin/sleep", exe);
    auto started = vyre::platform::spawn_process({.exe = exe, .args = {"600"}});
    if (!started) ADD_FAILURE() << "cannot start " << name << ": " << started.error();
    else child_ = std::move(*started);
}

NamedProcess::~NamedProcess() {
    if (child_.pid() == 0) return;
    child_.kill();
    (void)child_.wait();
}

} // namespace vyre::testing
