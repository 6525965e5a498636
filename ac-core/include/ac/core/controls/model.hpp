#pragma once
// The player's controls as far as the program edits them: the steering axis and its tuning, the
// four pedals, the action buttons and keys, the H-shifter, and the controllers these are bound to.
// One plain value, read from and written to the game's controls.ini (reader.hpp, writer.hpp).
//
// A controller is named by a DeviceRef (its name and GUID texts), never by a live device.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ac::core::controls {

struct DeviceRef {
    std::string name;
    std::optional<std::string> instance_guid;
    std::optional<std::string> product_guid;

    bool operator==(const DeviceRef&) const = default; // exact: every text byte for byte
};

// One of the controller's axes: 0 X, 1 Y, 2 Z, 3 Rx, 4 Ry, 5 Rz, 6 slider 1, 7 slider 2.
struct AxisBinding {
    DeviceRef device;
    std::uint8_t axis = 0;

    bool operator==(const AxisBinding&) const = default;
};

// A button (0-based index), or a POV hat direction when `pov` holds [hat, direction] (direction
// 0 left, 1 up, 2 right, 3 down); `button` is then -1 and ignored.
struct ButtonBinding {
    DeviceRef device;
    std::int32_t button = -1;
    std::optional<std::pair<std::uint8_t, std::uint8_t>> pov;

    bool operator==(const ButtonBinding&) const = default;
};

struct Steer {
    std::optional<AxisBinding> binding;
    std::uint32_t lock = 900;  // degrees lock to lock
    double gamma = 1.0;        // response exponent, 1 linear
    std::uint32_t scale = 100; // percent of the axis output used
    bool invert = false;
    std::uint32_t filter = 0; // percent of smoothing
    std::uint32_t speed_sensitivity = 0;

    bool operator==(const Steer&) const = default;
};

// `from` and `to` are percent of the axis travel after inversion: 0 released, 100 pressed.
struct Pedal {
    std::string id; // its section: THROTTLE, BRAKES, CLUTCH or HANDBRAKE
    std::optional<AxisBinding> binding;
    bool invert = false;
    std::uint32_t from = 0;
    std::uint32_t to = 100;
    double gamma = 1.0;

    bool operator==(const Pedal&) const = default;
};

struct Button {
    std::string id; // its section, e.g. GEARUP or "vyre.assist/Gear 1"
    std::optional<ButtonBinding> binding;
    std::optional<std::uint32_t> key; // Windows virtual-key code

    bool operator==(const Button&) const = default;
};

struct Shifter {
    bool active = false;
    std::optional<DeviceRef> device;
    // Button of GEAR_1 .. GEAR_7, GEAR_R; -1 unset.
    std::array<std::int32_t, 8> gears{-1, -1, -1, -1, -1, -1, -1, -1};

    bool operator==(const Shifter&) const = default;
};

struct Controls {
    Steer steer;
    std::vector<Pedal> pedals;
    std::vector<Button> buttons;
    Shifter shifter;

    bool operator==(const Controls&) const = default;
};

// The position of the first entry of `list` that is the same controller as `ref`: by instance
// GUID (ASCII case ignored) when both have one, otherwise by name byte for byte. The product GUID
// plays no part.
std::optional<std::size_t> find_device(const std::vector<DeviceRef>& list, const DeviceRef& ref);

// The file keeps the handbrake pedal and button in one section with one JOY key: when the
// HANDBRAKE pedal is bound and the HANDBRAKE button is bound to another controller (exact
// comparison), the button loses its binding.
void reconcile_handbrake(Controls& controls);

// ASCII case-insensitive equality of two texts (GUIDs).
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

} // namespace ac::core::controls
