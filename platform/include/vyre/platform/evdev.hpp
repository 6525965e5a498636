#pragma once
// The evdev controller backend: game controllers among /dev/input/event*, described through the
// <linux/input.h> ioctls and read by asking the device for its current values (no event queue).
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vyre/platform/controllers.hpp"

namespace vyre::platform {

// The backend over /dev/input (sysfs under /sys/class/input says which nodes are controllers).
ControllerBackendFactory evdev_controllers();
// The same over other folders (tests).
ControllerBackendFactory evdev_controllers(std::filesystem::path dev_input,
                                           std::filesystem::path sys_class_input);

namespace evdev {

// One ioctl on an open device node: the request and its argument buffer; 0, or -1 on failure.
using Ioctl = std::function<int(unsigned long request, void* arg)>;

// Bit sets as the kernel hands them out: bit n of byte n / 8.
using Bits = std::vector<std::uint8_t>;
bool has_bit(const Bits& bits, unsigned n);
// A sysfs capability mask ("1 0 7fff0000 0": hexadecimal longs, the most significant first).
Bits parse_sysfs_bits(std::string_view text);

// Joystick, gamepad or wheel buttons, or an X or wheel axis.
bool is_game_controller(const Bits& keys, const Bits& abs);

struct AxisRange {
    int code = -1; // -1: the device lacks it
    std::int32_t min = 0;
    std::int32_t max = 0;
};

// How a device's codes map onto the state layout.
struct Layout {
    ControllerCaps caps;
    std::array<AxisRange, 8> axes;                // X, Y, Z, Rx, Ry, Rz, throttle, rudder
    std::array<std::array<AxisRange, 2>, 4> hats; // hats with an x or y code, in hat order
    std::vector<int> buttons;                     // key codes from BTN_MISC up, at most 128
};
std::optional<Layout> read_layout(const Ioctl& io);
// The device's current values in the state layout; false when it cannot be read.
bool read_state(const Ioctl& io, const Layout& layout, ControllerState& out);

// "PPPPVVVV-0000-0000-0000-504944564944"
std::string product_guid(std::uint16_t vendor, std::uint16_t product);
// Derived from the physical path, the bus and the ids: the same for a device in the same port.
std::string instance_guid(std::string_view phys, std::uint16_t bus, std::uint16_t vendor,
                          std::uint16_t product, std::uint16_t version);

} // namespace evdev

// The GUID text form: 8-4-4-4-12 upper-case hex digits, no braces.
std::string guid_text(std::uint32_t data1, std::uint16_t data2, std::uint16_t data3,
                      const std::array<std::uint8_t, 8>& data4);

} // namespace vyre::platform
