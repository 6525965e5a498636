/*
 * Creates a uniquely named folder under the system's temporary directory, or under /tmp when that
 * cannot be determined, and returns its path. Nothing here removes it later.
 */
#include "vyre/platform/tempdir.hpp"

#include <stdlib.h>

#include <cerrno>
#include <system_error>

#include "vyre/platform/fs.hpp"

namespace vyre::platform {

std::expected<std::filesystem::path, std::string> make_private_temp_dir(std::string_view prefix) {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string templ = (base / (std::string(prefix) + "XXXXXX")).string();
    // mkdtemp replaces the six X in place, so templ then holds the real path.
    if (mkdtemp(templ.data()) == nullptr) return std::unexpected(os_error_text(errno)); // mode 0700
    return std::filesystem::path(templ);
}

} // namespace vyre::platform
