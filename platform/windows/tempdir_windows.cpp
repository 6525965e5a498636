/*
 * Creates a new directory in the system's temporary folder, named with the prefix and eight random
 * characters. The descriptor from win::user_only_sddl is applied as the directory is created, so
 * it never exists with other rights.
 */
#include "vyre/platform/tempdir.hpp"

#include "vyre/platform/fs.hpp"
#include "win_internal.hpp"

#include <sddl.h>

#include <random>

namespace vyre::platform {


std::expected<std::filesystem::path, std::string> make_private_temp_dir(std::string_view prefix) {
    wchar_t base[MAX_PATH + 2];
    DWORD n = ::GetTempPathW(MAX_PATH + 2, base);
    if (n == 0 || n > MAX_PATH + 1) return std::unexpected(os_error_text(static_cast<int>(::GetLastError())));
    const std::wstring sddl = win::user_only_sddl();
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (sddl.empty() || !::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
        return std::unexpected(os_error_text(static_cast<int>(::GetLastError())));
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    std::random_device rd;
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    DWORD err = ERROR_ALREADY_EXISTS;
    std::filesystem::path made;
    // Only a name already taken leads to another try; any other error ends the loop at once, and
    // after 100 taken names that error is returned.
    for (int attempt = 0; attempt < 100 && err == ERROR_ALREADY_EXISTS; ++attempt) {
        std::string name(prefix);
        // The array's size is 37 with its closing NUL; subtracting one leaves the indexes 0 to 35.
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
