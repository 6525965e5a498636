/*
 * Reads Steam's path and active user number from the current user's registry. The functions in win
 * take the root and subkey as arguments, and the public ones pass them the fixed Steam key. A
 * missing key, a failed read or a value of the wrong type comes back as nullopt, so callers cannot
 * tell these cases apart.
 */
#include "vyre/platform/steam.hpp"

#include "win_internal.hpp"

#include <string>

namespace vyre::platform {

namespace win {

std::optional<std::string> steam_path_at(HKEY root, const wchar_t* subkey) {
    DWORD size = 0;
    if (::RegGetValueW(root, subkey, L"SteamPath", RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    // The first call only reports the size in bytes. One character is added on top: 20 bytes give
    // a buffer of 11.
    std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
    if (::RegGetValueW(root, subkey, L"SteamPath", RRF_RT_REG_SZ, nullptr, buf.data(), &size) != ERROR_SUCCESS)
        return std::nullopt;
    // The buffer is longer than the text, so the string is cut at its first NUL.
    buf.resize(std::wcslen(buf.c_str()));
    if (buf.empty()) return std::nullopt;
    return from_wide(buf);
}

std::optional<std::uint32_t> steam_active_user_at(HKEY root, const wchar_t* subkey) {
    const std::wstring path = std::wstring(subkey) + L"\\ActiveProcess";
    HKEY key = nullptr;
    if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return std::nullopt;
    // RegQueryValueExW rather than RegGetValueW: the latter refuses REG_DWORD_BIG_ENDIAN on some
    // systems, and Steam's value is a 32-bit number either way.
    DWORD type = 0;
    unsigned char bytes[4] = {};
    DWORD size = sizeof bytes;
    const LSTATUS rc = ::RegQueryValueExW(key, L"ActiveUser", nullptr, &type, bytes, &size);
    ::RegCloseKey(key);
    if (rc != ERROR_SUCCESS || size != 4) return std::nullopt;
    // The bytes 01 00 00 00 give 1 here; the big-endian type below needs 00 00 00 01 for the same
    // number.
    if (type == REG_DWORD)
        return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
               std::uint32_t(bytes[3]) << 24;
    if (type == REG_DWORD_BIG_ENDIAN)
        return std::uint32_t(bytes[3]) | std::uint32_t(bytes[2]) << 8 | std::uint32_t(bytes[1]) << 16 |
               std::uint32_t(bytes[0]) << 24;
    return std::nullopt;
}

} // namespace win

namespace {
constexpr const wchar_t* kSteamKey = L"Software\\Valve\\Steam";
}

std::optional<std::string> steam_path_value() { return win::steam_path_at(HKEY_CURRENT_USER, kSteamKey); }

std::optional<std::uint32_t> steam_active_user_value() {
    return win::steam_active_user_at(HKEY_CURRENT_USER, kSteamKey);
}

} // namespace vyre::platform
