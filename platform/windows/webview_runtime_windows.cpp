#include "vyre/platform/webview_runtime.hpp"

#include "vyre/platform/fs.hpp"
#include "win_internal.hpp"

#include <algorithm>
#include <cwctype>
#include <system_error>

namespace vyre::platform {

namespace fs = std::filesystem;

namespace {

// The Evergreen runtime's client id in EdgeUpdate's keys (the stable channel: the runtime itself,
// not a preview browser).
constexpr const wchar_t* kRuntimeClient = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

std::optional<std::wstring> reg_text(HKEY root, REGSAM view, const std::wstring& key, const wchar_t* name) {
    HKEY k = nullptr;
    if (::RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE | view, &k) != ERROR_SUCCESS) return std::nullopt;
    DWORD size = 0;
    std::optional<std::wstring> out;
    if (::RegGetValueW(k, nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &size) == ERROR_SUCCESS) {
        std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
        size = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
        if (::RegGetValueW(k, nullptr, name, RRF_RT_REG_SZ, nullptr, buf.data(), &size) == ERROR_SUCCESS) {
            buf.resize(std::wcslen(buf.c_str()));
            out = std::move(buf);
        }
    }
    ::RegCloseKey(k);
    return out;
}

// A folder taken from the registry is used only when it is absolute: a relative one would be read
// against whatever the current folder is, and a library loaded from there could be anyone's.
bool usable_folder(const fs::path& p) {
    const std::wstring& s = p.native();
    const bool drive = s.size() >= 3 && std::iswalpha(s[0]) && s[1] == L':' && (s[2] == L'\\' || s[2] == L'/');
    const bool unc = s.size() >= 3 && s[0] == L'\\' && s[1] == L'\\' && s[2] != L'\\';
    return drive || unc;
}

fs::path client_in(const fs::path& folder) { return folder / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll"; }

bool is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// A version EdgeUpdate records for an installed client: digits and dots, not all zero (an
// uninstalled client keeps "0.0.0.0").
bool installed_version(std::string_view v) {
    if (v.empty()) return false;
    bool nonzero = false;
    for (char c : v) {
        if (c != '.' && (c < '0' || c > '9')) return false;
        if (c >= '1' && c <= '9') nonzero = true;
    }
    return nonzero;
}

std::string file_version(const fs::path& file) {
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0) return {};
    std::string block(size, '\0');
    if (!::GetFileVersionInfoW(file.c_str(), 0, size, block.data())) return {};
    VS_FIXEDFILEINFO* info = nullptr;
    UINT len = 0;
    if (!::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &len) || info == nullptr ||
        len < sizeof(VS_FIXEDFILEINFO) || info->dwSignature != 0xFEEF04BD)
        return {};
    return std::to_string(HIWORD(info->dwFileVersionMS)) + "." + std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
           std::to_string(HIWORD(info->dwFileVersionLS)) + "." + std::to_string(LOWORD(info->dwFileVersionLS));
}

} // namespace

namespace win {

int compare_versions(std::string_view a, std::string_view b) {
    auto next = [](std::string_view& s) {
        unsigned long long n = 0;
        while (!s.empty() && s.front() != '.') {
            if (s.front() >= '0' && s.front() <= '9') n = n * 10 + static_cast<unsigned>(s.front() - '0');
            s.remove_prefix(1);
        }
        if (!s.empty()) s.remove_prefix(1);
        return n;
    };
    while (!a.empty() || !b.empty()) {
        const auto x = next(a), y = next(b);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

std::optional<WebViewRegistration> webview_registration_at(HKEY root, REGSAM view, const std::wstring& base) {
    const auto pv = reg_text(root, view, base + L"\\Clients\\" + kRuntimeClient, L"pv");
    if (!pv) return std::nullopt;
    WebViewRegistration out;
    out.version = from_wide(*pv);
    if (!installed_version(out.version)) return std::nullopt;
    auto add = [&](fs::path p) {
        if (!usable_folder(p)) return;
        for (const auto& have : out.folders)
            if (::CompareStringOrdinal(have.c_str(), -1, p.c_str(), -1, TRUE) == CSTR_EQUAL) return;
        out.folders.push_back(std::move(p));
    };
    // The updater names the version's folder itself; older installations only the folder that
    // holds the versions.
    if (auto folder = reg_text(root, view, base + L"\\ClientState\\" + kRuntimeClient, L"EBWebView")) add(*folder);
    if (auto location = reg_text(root, view, base + L"\\Clients\\" + kRuntimeClient, L"location")) {
        add(fs::path(*location) / *pv);
        add(fs::path(*location));
    }
    return out;
}

std::expected<WebViewRuntime, std::string> choose_webview_runtime(const std::vector<WebViewRegistration>& found) {
    std::optional<WebViewRuntime> best;
    for (const auto& reg : found) {
        if (best && compare_versions(reg.version, best->version) <= 0) continue;
        for (const auto& folder : reg.folders) {
            fs::path client = client_in(folder);
            if (!is_file(client)) continue;
            best = WebViewRuntime{std::move(client), reg.version, false};
            break;
        }
    }
    if (!best) return std::unexpected(std::string("the Microsoft Edge WebView2 Runtime is not installed"));
    return std::move(*best);
}

} // namespace win

std::expected<WebViewRuntime, std::string> find_webview_runtime() {
    const std::wstring variable = win::to_wide_nul(kWebViewFolderVariable);
    const DWORD size = ::GetEnvironmentVariableW(variable.c_str(), nullptr, 0);
    if (size > 1) {
        std::wstring value(size, L'\0');
        value.resize(::GetEnvironmentVariableW(variable.c_str(), value.data(), size));
        const fs::path folder(value);
        const fs::path client = client_in(folder);
        if (!usable_folder(folder) || !is_file(client))
            return std::unexpected(std::string(kWebViewFolderVariable) + " names " + win::from_wide(value) +
                                   ", which holds no WebView2 runtime (EBWebView\\x64\\EmbeddedBrowserWebView.dll)");
        return WebViewRuntime{client, file_version(client), true};
    }
    std::vector<win::WebViewRegistration> found;
    // Per machine the updater is a 32-bit program and writes the 32-bit view of the registry;
    // per user there is only one view.
    if (auto r = win::webview_registration_at(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, L"SOFTWARE\\Microsoft\\EdgeUpdate"))
        found.push_back(std::move(*r));
    if (auto r = win::webview_registration_at(HKEY_CURRENT_USER, 0, L"Software\\Microsoft\\EdgeUpdate"))
        found.push_back(std::move(*r));
    return win::choose_webview_runtime(found);
}

std::expected<void*, std::string> webview_environment_entry(const WebViewRuntime& runtime) {
    // The library's own folder is searched for what it needs; it is never unloaded, since the
    // environment it creates lives until the process ends.
    HMODULE module = ::LoadLibraryExW(runtime.client.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr)
        return std::unexpected("could not load " + win::from_wide(runtime.client.native()) + ": " +
                               os_error_text(static_cast<int>(::GetLastError())));
    FARPROC entry = ::GetProcAddress(module, "CreateWebViewEnvironmentWithOptionsInternal");
    if (entry == nullptr)
        return std::unexpected(win::from_wide(runtime.client.native()) + " has no environment entry point: " +
                               os_error_text(static_cast<int>(::GetLastError())));
    return reinterpret_cast<void*>(entry);
}

} // namespace vyre::platform
