#include "vyre/platform/shell.hpp"

#include "vyre/platform/fs.hpp"
#include "win_text.hpp"

#include <objbase.h>
#include <shellapi.h>

namespace vyre::platform {

// ShellExecuteEx with the "open" verb: the default browser for an address, the associated program
// for a file, Explorer for a folder. No error box; the call returns once the shell has started it.
std::expected<void, std::string> open_with_system(const std::string& target) {
    if (target.empty()) return std::unexpected(std::string("nothing to open"));
    // The shell may hand the target to COM objects; this thread may not have COM yet.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const std::wstring file = win::to_wide_nul(target);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.nShow = SW_SHOWNORMAL;
    const bool ok = ::ShellExecuteExW(&info);
    const DWORD err = ok ? 0 : ::GetLastError();
    if (SUCCEEDED(com)) ::CoUninitialize();
    if (!ok) return std::unexpected(os_error_text(static_cast<int>(err)));
    return {};
}

// ShellExecuteEx reports a target nothing opens before it returns: nothing more to wait for.
std::expected<void, std::string> open_with_system_checked(const std::string& target, std::chrono::milliseconds) {
    return open_with_system(target);
}

} // namespace vyre::platform
