#pragma once
#include <string_view>

namespace app {

// The program's version, as the crash log, the update check and the front end show it.
inline constexpr std::string_view kVersion = "0.1.2";

// The application's identifier: its data folders carry this name.
inline constexpr std::string_view kIdentifier = "com.vyre.ridiradaduvode";

} // namespace app
