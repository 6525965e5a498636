#include "vyre/platform/tempdir.hpp"

#include "vyre/platform/fs.hpp"
#include "win_text.hpp"

#include <sddl.h>

#include <random>

namespace vyre::platform {

namespace {
// "D:P(A;OICI;FA;;;<user>)": only the current user, inherited by everything inside.
std::wstring private_dacl() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    win::Handle guard(token);
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buf(size, '\0');
    if (size == 0 || !::GetTokenInformation(token, TokenUser, buf.data(), size, &size)) return {};
    LPWSTR sid = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &sid)) return {};
    std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
    ::LocalFree(sid);
    return sddl;
}
} // namespace

std::expected<std::filesystem::path, std::string> make_private_temp_dir(std::string_view prefix) {
    wchar_t base[MAX_PATH + 2];
    DWORD n = ::GetTempPathW(MAX_PATH + 2, base);
    if (n == 0 || n > MAX_PATH + 1) return std::unexpected(os_error_text(static_cast<int>(::GetLastError())));
    const std::wstring sddl = private_dacl();
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (sddl.empty() || !::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
        return std::unexpected(os_error_text(static_cast<int>(::GetLastError())));
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    std::random_device rd;
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    DWORD err = ERROR_ALREADY_EXISTS;
    std::filesystem::path made;
    for (int attempt = 0; attempt < 100 && err == ERROR_ALREADY_EXISTS; ++attempt) {
        std::string name(prefix);
        for (int i = 0; i < 8; ++i) name.push_back(kChars[rd() % (sizeof kChars - 1)]);
        std::filesystem::path p = std::filesystem::path(base) / win::to_wide_nul(name);
        if (::CreateDirectoryW(p.c_str(), &sa)) {
            err = ERROR_SUCCESS;
            made = p;
        } else {
            err = ::GetLastError();
        }
    }
    ::LocalFree(sd);
    if (err != ERROR_SUCCESS) return std::unexpected(os_error_text(static_cast<int>(err)));
    return made;
}

} // namespace vyre::platform
