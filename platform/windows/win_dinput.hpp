#pragma once
// Pieces of the DirectInput backend that its tests reach directly.
#ifndef DIRECTINPUT_VERSION
#define DIRECTINPUT_VERSION 0x0800
#endif
#include "win_text.hpp"

#include <dinput.h>

#include <optional>
#include <string>
#include <string_view>

#include "vyre/platform/controllers.hpp"

namespace vyre::platform::win {

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (upper case, no braces) and back; none for other text.
std::string guid_text(const GUID& g);
std::optional<GUID> parse_guid(std::string_view text);

// DirectInput's joystick state in the shared layout: axes X..Rz and the two sliders, hats with
// 0xFFFFFFFF when centred, buttons with only their pressed bit.
ControllerState controller_state(const DIJOYSTATE2& s);

} // namespace vyre::platform::win
