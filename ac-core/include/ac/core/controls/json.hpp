#pragma once
// The JSON form of the controls model, as the controls page sends and receives it.
//
// Writing: every member in declaration order, absent values as null, a gamma that is not finite
// as null.
// Reading: each record is an object (members in any order, unknown members ignored, optional
// members may be missing or null) or an array of its members in declaration order (every element
// required, except that a Button may stop after its binding). Integers are strict: a fraction or
// a value outside the field's width is refused. The first fault refuses the whole value, with a
// message such as "missing field `lock`", "invalid length 7, expected an array of length 8" or
// "invalid value: integer `-5`, expected u32".
#include <expected>
#include <string>

#include "ac/core/controls/model.hpp"
#include "ac/core/json.hpp"

namespace ac::core::controls {

ordered_json to_json(const DeviceRef& d);
ordered_json to_json(const AxisBinding& b);
ordered_json to_json(const ButtonBinding& b);
ordered_json to_json(const Steer& s);
ordered_json to_json(const Pedal& p);
ordered_json to_json(const Button& b);
ordered_json to_json(const Shifter& s);
ordered_json to_json(const Controls& c);

std::expected<Controls, std::string> controls_from_json(const ordered_json& v);

} // namespace ac::core::controls
