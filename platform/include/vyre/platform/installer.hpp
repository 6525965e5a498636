#pragma once
// Starting a downloaded and verified installer package of this program (the Windows update).
#include <expected>
#include <filesystem>
#include <string>

#include "vyre/platform/spawn.hpp"

namespace vyre::platform {

// Starts the installer `package` in passive mode (it shows its progress and asks no questions):
// a ".msi" package through the system's msiexec with /passive, a ".exe" installer with /P. The
// caller ends itself next, so that the installer can replace the program. Any other file name is
// refused with "unsupported installer package"; on Linux: "not available on this system".
std::expected<ChildProcess, std::string> start_installer_passive(const std::filesystem::path& package);

} // namespace vyre::platform
