#pragma once
// The Steam client's own values (on Windows its registry values under HKCU\Software\Valve\Steam).
#include <cstdint>
#include <optional>
#include <string>

namespace vyre::platform {

// The Steam client's install folder as Steam records it (`SteamPath`), none when Steam is not
// installed for this user. Linux: the value in ~/.steam/registry.vdf, else the first of the
// folders ~/.steam/steam and ~/.local/share/Steam that exists.
std::optional<std::string> steam_path_value();

// The id of the Steam user logged in to the running client (`ActiveProcess\ActiveUser`), none when
// the value is missing or not a 32-bit number. 0 means nobody is logged in.
std::optional<std::uint32_t> steam_active_user_value();

} // namespace vyre::platform
