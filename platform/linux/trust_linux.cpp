#include "vyre/platform/trust.hpp"

namespace vyre::platform {

// Authenticode and elevation are Windows' own; the installers they serve are Windows programs.
std::expected<std::string, std::string> file_signature(const std::filesystem::path&) {
    return std::unexpected(std::string("not available on this system"));
}

std::expected<int, std::string> run_elevated(const std::filesystem::path&, const std::vector<std::string>&) {
    return std::unexpected(std::string("not available on this system"));
}

} // namespace vyre::platform
