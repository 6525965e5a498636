#pragma once
// Names in words: the label of an action ("Look left", "Shift up (CSP)"), the text of a physical
// input ("Ctrl+A", "Controller 1 · Button 5"), key names and controller names.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ac/core/ini.hpp"

namespace ac::core::controls {

// A keyboard key with the modifiers held with it (16 Shift, 17 Control, 18 Alt; ascending, no
// repeats).
struct KeyInput {
    std::uint32_t vk = 0;
    std::vector<std::uint32_t> modifiers;
    auto operator<=>(const KeyInput&) const = default;
};
// A controller button; `modifier` is a second button that must be held, -1 for none.
struct JoyButtonInput {
    std::int32_t joy = 0;
    std::int32_t button = 0;
    std::int32_t modifier = -1;
    auto operator<=>(const JoyButtonInput&) const = default;
};
// A POV hat direction: 0 left, 1 up, 2 right, 3 down.
struct JoyPovInput {
    std::int32_t joy = 0;
    std::int32_t pov = 0;
    std::int32_t direction = 0;
    auto operator<=>(const JoyPovInput&) const = default;
};
// A controller axis: 0 X, 1 Y, 2 Z, 3 Rx, 4 Ry, 5 Rz, 6 and 7 the sliders.
struct JoyAxisInput {
    std::int32_t joy = 0;
    std::int32_t axis = 0;
    auto operator<=>(const JoyAxisInput&) const = default;
};

// The physical input a binding points at; ordered by kind in this order, then by the fields.
using BoundInput = std::variant<KeyInput, JoyButtonInput, JoyPovInput, JoyAxisInput>;

// The words for an action id (a section of the controls file, or KEYBOARD:<key> / SHIFTER:<gear>).
std::string action_label(std::string_view id);

// "Space", "A", "F5", "Num 7", "Key 16", ...
std::string key_name(std::uint32_t vk);

// The controller's CON<joy> name from the file with the vendor's decorations removed, or
// "Controller <joy + 1>".
std::string device_display_name(const IniDocument& doc, std::int32_t joy);

// "Shift+Ctrl+F5", "Controller 2 · Button 3 (with button 1)", "Controller 1 · D-pad up", ...
std::string describe_input(const BoundInput& input, const IniDocument& doc);

} // namespace ac::core::controls
