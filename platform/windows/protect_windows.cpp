#include "vyre/platform/protect.hpp"

#include "vyre/platform/fs.hpp"
#include "win_text.hpp"

#include <dpapi.h>

namespace vyre::platform {

// Windows keeps the key itself: data protection bound to the logged-in user, never showing a
// window. The key's name and file are not used here.
std::expected<std::string, std::string> protect_for_user(std::string_view plain, const UserKey&) {
    DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    DATA_BLOB out{};
    if (!::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::unexpected(os_error_text(static_cast<int>(::GetLastError())));
    std::string sealed(reinterpret_cast<const char*>(out.pbData), out.cbData);
    ::LocalFree(out.pbData);
    return sealed;
}

std::optional<std::string> unprotect_for_user(std::string_view sealed, const UserKey&) {
    DATA_BLOB in{static_cast<DWORD>(sealed.size()), reinterpret_cast<BYTE*>(const_cast<char*>(sealed.data()))};
    DATA_BLOB out{};
    if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::nullopt;
    std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
    ::SecureZeroMemory(out.pbData, out.cbData);
    ::LocalFree(out.pbData);
    return plain;
}

} // namespace vyre::platform
