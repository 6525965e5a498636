#pragma once
// Pieces of the Windows forms that their tests reach directly.
#include "vyre/platform/spawn.hpp"
#include "win_text.hpp"

#include <filesystem>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vyre::platform::win {

// One argument as the C runtime's parser reads it back unchanged.
std::string quote_argument(std::string_view arg);
// A whole command line: the program (quoted) and its arguments.
std::string command_line(const std::vector<std::string>& argv);

// The Steam values below `root\subkey` (normally HKCU\Software\Valve\Steam).
std::optional<std::string> steam_path_at(HKEY root, const wchar_t* subkey);
std::optional<std::uint32_t> steam_active_user_at(HKEY root, const wchar_t* subkey);

// A security descriptor (SDDL) that lets only the current user in, inherited by what a folder
// holds: "D:P(A;OICI;FA;;;<user's SID>)". Empty when the user cannot be read.
std::wstring user_only_sddl();

// How start_installer_passive starts a package; none for a file that is no installer.
std::optional<SpawnOptions> installer_command(const std::filesystem::path& package);

// A final path name without its "\\?\" or "\\?\UNC\" prefix ("\\server\share" for the second).
std::wstring without_verbatim_prefix(std::wstring_view path);

} // namespace vyre::platform::win
