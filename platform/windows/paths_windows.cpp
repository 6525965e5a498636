/*
 * Finds the user's standard folders and reads environment variables as UTF-8. The profile and
 * application data folders come from their environment variable if it is set and not empty, and
 * otherwise from the shell's known folders, so the environment can redirect them. Documents is
 * asked of the shell alone.
 */
#include "vyre/platform/paths.hpp"

#include "win_text.hpp"

#include <knownfolders.h>
#include <shlobj.h>

#include <string>

namespace vyre::platform {
namespace fs = std::filesystem;

bool game_runs_through_proton() { return false; }

std::optional<std::string> env_var(const char* name) {
    const std::wstring wname = win::to_wide_nul(name);
    std::wstring buf(256, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        DWORD n = ::GetEnvironmentVariableW(wname.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) {
            // A count of 0 means either a missing or an empty variable; only the last error,
            // cleared before the call, tells them apart.
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (n < buf.size()) {
            buf.resize(n);
            return win::from_wide(buf);
        }
        // Here n is the size needed with the NUL: a value of 300 characters gives 301. The loop
        // repeats because the variable may have grown meanwhile.
        buf.resize(n);
    }
}

namespace {
std::optional<fs::path> non_empty_env(const char* name) {
    auto v = env_var(name);
    if (!v || v->empty()) return std::nullopt;
    return fs::path(win::to_wide_nul(*v));
}

std::optional<fs::path> known_folder(REFKNOWNFOLDERID id) {
    PWSTR raw = nullptr;
    // KF_FLAG_DONT_VERIFY: a folder that is configured but missing (a Documents folder moved to a
    // drive that is not there) is still named, the caller reports what is wrong with it.
    HRESULT hr = ::SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &raw);
    std::optional<fs::path> out;
    // The string must be freed whether or not the call succeeded, so it is copied first and
    // released on the common path below.
    if (SUCCEEDED(hr) && raw != nullptr && raw[0] != L'\0') out = fs::path(raw);
    ::CoTaskMemFree(raw);
    return out;
}
} // namespace

std::optional<fs::path> home_dir() {
    if (auto p = non_empty_env("USERPROFILE")) return p;
    return known_folder(FOLDERID_Profile);
}

std::optional<fs::path> roaming_app_data_dir() {
    if (auto p = non_empty_env("APPDATA")) return p;
    return known_folder(FOLDERID_RoamingAppData);
}

std::optional<fs::path> local_app_data_dir() {
    if (auto p = non_empty_env("LOCALAPPDATA")) return p;
    return known_folder(FOLDERID_LocalAppData);
}

std::optional<fs::path> documents_dir() { return known_folder(FOLDERID_Documents); }

} // namespace vyre::platform
