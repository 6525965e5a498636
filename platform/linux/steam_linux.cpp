/*
 * Finds the Steam folder and the active user's number from registry.vdf in the home folder. Both
 * lookups read and parse the file anew on each call, and a missing home, file or key yields no
 * value from it. The folder lookup then falls back to fixed places under the home folder.
 */
#include "vyre/platform/steam.hpp"

#include "vyre/platform/fs.hpp"
#include "vyre/platform/paths.hpp"
#include "vyre/platform/vdf.hpp"

#include <charconv>
#include <filesystem>
#include <system_error>

namespace vyre::platform {
namespace fs = std::filesystem;

namespace {
// Registry/HKCU/Software/Valve/Steam of ~/.steam/registry.vdf (keys compared ignoring case).
std::optional<VdfNode> steam_key() {
    auto home = home_dir();
    if (!home)
        return std::nullopt;
    auto bytes = read_file(*home / ".steam" / "registry.vdf");
    if (!bytes)
        return std::nullopt;
    VdfNode root = parse_vdf(*bytes);
    const VdfNode* key = root.find({"Registry", "HKCU", "Software", "Valve", "Steam"});
    if (key == nullptr || !key->is_block)
        return std::nullopt;
    // Returned as a copy, because key points into root, which ends with this call.
    return *key;
}
} // namespace

std::optional<std::string> steam_path_value() {
    if (auto key = steam_key()) {
        const VdfNode* v = key->child("SteamPath");
        if (v != nullptr && !v->is_block && !v->text.empty())
            return v->text;
    }
    auto home = home_dir();
    if (!home)
        return std::nullopt;
    for (const char* rel : {".steam/steam", ".local/share/Steam"}) {
        std::error_code ec;
        fs::path p = *home / rel;
        // With an error code, is_directory returns false on failure instead of throwing, so an
        // unreadable candidate is skipped.
        if (fs::is_directory(p, ec))
            return p.string();
    }
    return std::nullopt;
}

std::optional<std::uint32_t> steam_active_user_value() {
    auto key = steam_key();
    if (!key)
        return std::nullopt;
    const VdfNode* v = key->find({"ActiveProcess", "ActiveUser"});
    if (v == nullptr || v->is_block)
        return std::nullopt;
    std::uint32_t n = 0;
    const std::string& t = v->text;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    // The whole text must be a decimal number that fits 32 bits: "123x", "-1" and "" give nullopt,
    // while "0" gives 0.
    if (ec != std::errc() || p != t.data() + t.size() || t.empty())
        return std::nullopt;
    return n;
}

} // namespace vyre::platform
