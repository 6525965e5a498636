#include "vyre/platform/installer.hpp"

namespace vyre::platform {

// Linux updates replace the executable itself; there is no installer package to start.
std::expected<ChildProcess, std::string> start_installer_passive(const std::filesystem::path&) {
    return std::unexpected(std::string("not available on this system"));
}

} // namespace vyre::platform
