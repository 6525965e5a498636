#pragma once
// What the Windows tests share: the helper program beside the test program.
#include <filesystem>

#include "vyre/platform/process.hpp"

namespace vyre::wintest {

inline std::filesystem::path helper_exe() {
    return vyre::platform::current_exe_path().parent_path() / "vyre_platform_helper.exe";
}

} // namespace vyre::wintest
