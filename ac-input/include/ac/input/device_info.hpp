#pragma once
// One attached game controller as the controls page sees it.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <ac/core/json.hpp>

namespace ac::input {

struct DeviceInfo {
    std::uint32_t index = 0; // position in the enumeration that last listed it
    std::string name;        // the device instance's name
    std::string product_name;
    std::string instance_guid; // GUID text form, e.g. 6F1D2B60-D5A0-11CF-BFC7-444553540000
    std::string product_guid;
    std::array<bool, 8> axes{}; // X, Y, Z, Rx, Ry, Rz, slider 1, slider 2
    std::uint32_t buttons = 0;  // at most 128
    std::uint32_t povs = 0;     // at most 4
    bool is_gamepad = false;

    bool operator==(const DeviceInfo&) const = default;
};

// The list as a JSON array of objects with the members above, in that order.
ac::core::ordered_json to_json(const std::vector<DeviceInfo>& list);

} // namespace ac::input
