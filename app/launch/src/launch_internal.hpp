#pragma once
#include <filesystem>

namespace app::launch::detail {
// acs_pro.exe when it exists as a file, else acs.exe.
std::filesystem::path game_exe(const std::filesystem::path& root);
} // namespace app::launch::detail
