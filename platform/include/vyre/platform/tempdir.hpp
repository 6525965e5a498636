#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vyre::platform {

// Makes a new folder that only the current user can enter, below the system's temporary folder,
// named `prefix` followed by random characters. The error is os_error_text of the failure.
std::expected<std::filesystem::path, std::string> make_private_temp_dir(std::string_view prefix);

} // namespace vyre::platform
