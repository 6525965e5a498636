#include "vyre/testing/named_process.hpp"

#include <gtest/gtest.h>

// The platform's test helper program (generated beside the test support library).
extern const char vyre_testsupport_helper_exe[];

namespace vyre::testing {

// A copy of the platform's helper program, told to sleep.
NamedProcess::NamedProcess(const std::filesystem::path& dir, const std::string& name) {
    const std::filesystem::path exe = dir / std::filesystem::u8path(name);
    std::filesystem::copy_file(std::filesystem::u8path(vyre_testsupport_helper_exe), exe);
    auto started = vyre::platform::spawn_process({.exe = exe, .args = {"sleep", "600000"}, .no_window = true});
    if (!started) ADD_FAILURE() << "cannot start " << name << ": " << started.error();
    else child_ = std::move(*started);
}

NamedProcess::~NamedProcess() {
    if (child_.pid() == 0) return;
    child_.kill();
    (void)child_.wait();
}

} // namespace vyre::testing
