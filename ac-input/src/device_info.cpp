/*
 * Turns a device list into a JSON array with one object per device; keys keep their insertion
 * order, so the order of the assignments decides the order in the text.
 */
#include "ac/input/device_info.hpp"

namespace ac::input {

ac::core::ordered_json to_json(const std::vector<DeviceInfo>& list) {
    using J = ac::core::ordered_json;
    // An explicit array, because a default value is null and an empty list would not dump as "[]".
    J out = J::array();
    for (const DeviceInfo& d : list) {
        J o = J::object();
        o["index"] = d.index;
        o["name"] = d.name;
        o["product_name"] = d.product_name;
        o["instance_guid"] = d.instance_guid;
        o["product_guid"] = d.product_guid;
        J axes = J::array();
        for (bool a : d.axes)
            axes.push_back(a);
        o["axes"] = std::move(axes);
        o["buttons"] = d.buttons;
        o["povs"] = d.povs;
        o["is_gamepad"] = d.is_gamepad;
        out.push_back(std::move(o));
    }
    return out;
}

} // namespace ac::input
