#pragma once
// Pieces of the Windows forms that their tests reach directly.
#include "vyre/platform/spawn.hpp"
#include "vyre/platform/webview_runtime.hpp"
#include "win_text.hpp"

#include <filesystem>

#include <cstdint>
#include <expected>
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

// What the updater records below `root\base` (normally Software\Microsoft\EdgeUpdate) for the
// WebView2 runtime: the installed version (Clients\{id} "pv") and the folders it may be in
// (ClientState\{id} "EBWebView", then Clients\{id} "location" with and without the version), the
// absolute ones only. None when no installed version is recorded ("0.0.0.0" after an uninstall).
struct WebViewRegistration {
    std::string version;
    std::vector<std::filesystem::path> folders;
};
std::optional<WebViewRegistration> webview_registration_at(HKEY root, REGSAM view, const std::wstring& base);
// The newest registration whose client library is on disk.
std::expected<WebViewRuntime, std::string> choose_webview_runtime(const std::vector<WebViewRegistration>& found);
// Dotted versions compared number by number ("9.0" < "10.0"; a missing number counts as 0).
int compare_versions(std::string_view a, std::string_view b);

} // namespace vyre::platform::win
