/*
 * Turns an installer package into a command line by its file extension and starts it as a child
 * process. Choosing the command is separate from spawning it, so the choice can be examined
 * without running anything.
 */
#include "vyre/platform/installer.hpp"

#include "vyre/platform/process.hpp"
#include "win_internal.hpp"

namespace vyre::platform {

namespace win {
std::optional<SpawnOptions> installer_command(const std::filesystem::path& package) {
    const std::string ext = from_wide(package.extension().wstring());
    SpawnOptions o;
    if (ascii_iequals(ext, ".msi")) {
        wchar_t system[MAX_PATH];
        const UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
        // The full path avoids a search for msiexec.exe; the bare name is used only when the
        // system folder cannot be had or does not fit.
        o.exe = (n > 0 && n < MAX_PATH) ? std::filesystem::path(system) / L"msiexec.exe" : std::filesystem::path(L"msiexec.exe");
        o.args = {"/i", from_wide(package.wstring()), "/passive"};
        return o;
    }
    if (ascii_iequals(ext, ".exe")) {
        o.exe = package;
        o.args = {"/P"};
        return o;
    }
    return std::nullopt;
}
} // namespace win

std::expected<ChildProcess, std::string> start_installer_passive(const std::filesystem::path& package) {
    auto o = win::installer_command(package);
    // No value means the extension was neither .msi nor .exe, in any letter case.
    if (!o) return std::unexpected(std::string("unsupported installer package"));
    return spawn_process(*o);
}

} // namespace vyre::platform
