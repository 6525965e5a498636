#pragma once
// The per-format halves of extract_archive.
#include <expected>
#include <filesystem>
#include <string>

#include "ac/install/error.hpp"

namespace ac::install::detail {

// `name` is the source path's text, used as the name of every error about the source.
std::expected<void, InstallError> extract_zip(const std::filesystem::path& source, const std::string& name,
                                              const std::filesystem::path& destination, const ProgressFn& progress);
std::expected<void, InstallError> extract_7z(const std::filesystem::path& source, const std::string& name,
                                             const std::filesystem::path& destination, const ProgressFn& progress);
std::expected<void, InstallError> extract_rar(const std::filesystem::path& source, const std::string& name,
                                              const std::filesystem::path& destination, const ProgressFn& progress);

// The password rule: a reader's failure text that mentions a password (in any case) refuses the
// source as password-protected; any other becomes a message.
InstallError password_rule(const std::string& name, const std::string& text);

} // namespace ac::install::detail
