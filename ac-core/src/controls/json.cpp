/*
 * Turns the controls settings into JSON and reads them back. On the way out, nested to_json calls
 * build one object per record and write an absent value as null. On the way in, controls_from_json
 * passes the root to record, which accepts an object or an array and hands each value by field
 * index to a decode overload, which may call record again. A fault is a non-empty string; the
 * first one stops the reading and travels up unchanged. The index ties a field table to the switch
 * of its decoder, so both must keep the same order.
 */
#include "ac/core/controls/json.hpp"

#include <cmath>
#include <limits>
#include <span>
#include <string_view>

namespace ac::core::controls {

// ---- Writing ----------------------------------------------------------------------------------

namespace {
// An empty string stays a string here, so absent and empty remain distinct in the output.
ordered_json opt_text(const std::optional<std::string>& s) {
    return s ? ordered_json(*s) : ordered_json(nullptr);
}
// JSON has no form for NaN or infinity, so such a value is written as null.
ordered_json finite_or_null(double v) {
    return std::isfinite(v) ? ordered_json(v) : ordered_json(nullptr);
}
// The held type picks the to_json overload, so one helper serves bindings and devices alike.
template <class T> ordered_json opt(const std::optional<T>& v) {
    return v ? to_json(*v) : ordered_json(nullptr);
}
} // namespace

ordered_json to_json(const DeviceRef& d) {
    ordered_json o = ordered_json::object();
    o["name"] = d.name;
    o["instance_guid"] = opt_text(d.instance_guid);
    o["product_guid"] = opt_text(d.product_guid);
    return o;
}

ordered_json to_json(const AxisBinding& b) {
    ordered_json o = ordered_json::object();
    o["device"] = to_json(b.device);
    o["axis"] = b.axis;
    return o;
}

ordered_json to_json(const ButtonBinding& b) {
    ordered_json o = ordered_json::object();
    o["device"] = to_json(b.device);
    o["button"] = b.button;
    // The pair becomes a two-element array, first then second, which is the shape the pair decoder
    // expects.
    o["pov"] = b.pov ? ordered_json::array({b.pov->first, b.pov->second}) : ordered_json(nullptr);
    return o;
}

// ordered_json keeps keys in the order they are assigned, so the order of these lines is the order
// in the output.
ordered_json to_json(const Steer& s) {
    ordered_json o = ordered_json::object();
    o["binding"] = opt(s.binding);
    o["lock"] = s.lock;
    o["gamma"] = finite_or_null(s.gamma);
    o["scale"] = s.scale;
    o["invert"] = s.invert;
    o["filter"] = s.filter;
    o["speed_sensitivity"] = s.speed_sensitivity;
    return o;
}

ordered_json to_json(const Pedal& p) {
    ordered_json o = ordered_json::object();
    o["id"] = p.id;
    o["binding"] = opt(p.binding);
    o["invert"] = p.invert;
    o["from"] = p.from;
    o["to"] = p.to;
    o["gamma"] = finite_or_null(p.gamma);
    return o;
}

ordered_json to_json(const Button& b) {
    ordered_json o = ordered_json::object();
    o["id"] = b.id;
    o["binding"] = opt(b.binding);
    o["key"] = b.key ? ordered_json(*b.key) : ordered_json(nullptr);
    return o;
}

// The gears are written in index order, and the reader takes them back by position.
ordered_json to_json(const Shifter& s) {
    ordered_json o = ordered_json::object();
    o["active"] = s.active;
    o["device"] = opt(s.device);
    ordered_json gears = ordered_json::array();
    for (auto g : s.gears)
        gears.push_back(g);
    o["gears"] = std::move(gears);
    return o;
}

// Pedals and buttons keep the order of their vectors; nothing is sorted or merged.
ordered_json to_json(const Controls& c) {
    ordered_json o = ordered_json::object();
    o["steer"] = to_json(c.steer);
    ordered_json pedals = ordered_json::array();
    for (const auto& p : c.pedals)
        pedals.push_back(to_json(p));
    o["pedals"] = std::move(pedals);
    ordered_json buttons = ordered_json::array();
    for (const auto& b : c.buttons)
        buttons.push_back(to_json(b));
    o["buttons"] = std::move(buttons);
    o["shifter"] = to_json(c.shifter);
    return o;
}

// ---- Reading ----------------------------------------------------------------------------------

namespace {

using J = ordered_json;
using Fault = std::string; // empty: no fault

// Declared ahead because the optional and list templates below call decode on these types.
// Argument-dependent lookup does not reach into an unnamed namespace, so an overload first
// declared after a template would not be found when it is instantiated.
Fault decode(const J& v, std::pair<std::uint8_t, std::uint8_t>& out);
Fault decode(const J& v, std::array<std::int32_t, 8>& out);
Fault decode(const J& v, DeviceRef& out);
Fault decode(const J& v, AxisBinding& out);
Fault decode(const J& v, ButtonBinding& out);
Fault decode(const J& v, Steer& out);
Fault decode(const J& v, Pedal& out);
Fault decode(const J& v, Button& out);
Fault decode(const J& v, Shifter& out);

// How a value is named in a message: "null", "boolean `true`", "integer `5`", "floating point
// `1.5`", "string \"x\"", "sequence", "map".
std::string unexpected(const J& v) {
    switch (v.type()) {
    case J::value_t::null:
        return "null";
    case J::value_t::boolean:
        return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    // The parser stores negative integers as signed and the others as unsigned, so both kinds need
    // a case to print the full range.
    case J::value_t::number_integer:
        return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case J::value_t::number_unsigned:
        return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case J::value_t::number_float:
        return "floating point `" + format_f64(v.get<double>()) + "`";
    case J::value_t::string: {
        std::string out = "string ";
        append_json_string(out, v.get_ref<const std::string&>());
        return out;
    }
    case J::value_t::array:
        return "sequence";
    case J::value_t::object:
        return "map";
    default:
        return "value";
    }
}

Fault invalid_type(const J& v, std::string_view expected) {
    return "invalid type: " + unexpected(v) + ", expected " + std::string(expected);
}

// `n` is the number of elements found, not the number wanted; the wanted size is part of
// `expected`.
Fault invalid_length(std::size_t n, std::string_view expected) {
    return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

template <class T> Fault integer(const J& v, T& out, std::string_view type) {
    // Unsigned goes first because is_number_integer is also true for unsigned values. Read as
    // int64, a number above the int64 maximum would turn negative and be reported wrongly.
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        // For u8, 255 passes and 300 gives "invalid value: integer `300`, expected u8". `out` is
        // written only after the range check.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return "invalid value: " + unexpected(v) + ", expected " + std::string(type);
        out = static_cast<T>(u);
        return {};
    }
    if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        // The upper bound is compared as unsigned, so it is tested for positive values only.
        // Without `i > 0`, a -5 meant for an i32 would convert to 18446744073709551611 and be
        // refused. For unsigned targets the minimum is 0, so the first test already rejects
        // negatives.
        if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            (i > 0 &&
             static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
            return "invalid value: " + unexpected(v) + ", expected " + std::string(type);
        out = static_cast<T>(i);
        return {};
    }
    // Floats end here even when they are whole: 5.0 is an invalid type for an integer field.
    return invalid_type(v, type);
}

Fault decode(const J& v, std::uint32_t& out) {
    return integer(v, out, "u32");
}
Fault decode(const J& v, std::int32_t& out) {
    return integer(v, out, "i32");
}
Fault decode(const J& v, std::uint8_t& out) {
    return integer(v, out, "u8");
}

// Integers are accepted too, so 1 reads as 1.0, while null and numeric strings are refused.
Fault decode(const J& v, double& out) {
    if (!v.is_number())
        return invalid_type(v, "f64");
    out = v.get<double>();
    return {};
}

// There is no conversion from numbers: 0 and 1 are faults, not false and true.
Fault decode(const J& v, bool& out) {
    if (!v.is_boolean())
        return invalid_type(v, "a boolean");
    out = v.get<bool>();
    return {};
}

Fault decode(const J& v, std::string& out) {
    if (!v.is_string())
        return invalid_type(v, "a string");
    out = v.get<std::string>();
    return {};
}

// Null means absent and clears any earlier value.
template <class T> Fault decode(const J& v, std::optional<T>& out) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    // Decoding into a temporary leaves `out` as it was when the inner value has a fault.
    T inner{};
    if (auto f = decode(v, inner); !f.empty())
        return f;
    out = std::move(inner);
    return {};
}

// An array of fixed length (`what` names it: "a tuple of size 2", "an array of length 8").
template <class Each> Fault fixed_array(const J& v, std::size_t n, std::string_view what, Each&& each) {
    if (!v.is_array())
        return invalid_type(v, what);
    for (std::size_t i = 0; i < n; ++i) {
        // At this point `i` equals the array's size, so three elements where eight are wanted
        // report "invalid length 3, expected an array of length 8". The elements present are
        // decoded first, so a bad one among them is reported instead of the short length.
        if (i >= v.size())
            return invalid_length(i, what);
        if (auto f = each(i, v[i]); !f.empty())
            return f;
    }
    // Surplus elements are noticed only after the first `n` have decoded cleanly, so a fault in
    // one of those takes precedence.
    if (v.size() > n)
        return invalid_length(v.size(), "fewer elements in array");
    return {};
}

// The parts are written straight into `out`, so a fault in the second element leaves the first
// already changed.
Fault decode(const J& v, std::pair<std::uint8_t, std::uint8_t>& out) {
    return fixed_array(v, 2, "a tuple of size 2",
                       [&](std::size_t i, const J& e) { return decode(e, i == 0 ? out.first : out.second); });
}

Fault decode(const J& v, std::array<std::int32_t, 8>& out) {
    return fixed_array(v, 8, "an array of length 8",
                       [&](std::size_t i, const J& e) { return decode(e, out[i]); });
}

// `optional` matters only for the object form, where the key may be left out. The array form goes
// by `array_min` instead.
struct Field {
    std::string_view name;
    bool optional;
};

// A record as an object or in its array form. `each(i, value)` decodes field i. In an array,
// elements from `array_min` on may be missing (the rest stay as they are).
template <class Each>
Fault record(const J& v, std::string_view name, std::span<const Field> fields, std::size_t array_min,
             Each&& each) {
    const std::size_t n = fields.size();
    if (v.is_object()) {
        // Tracks which table fields turned up, since keys may come in any order.
        std::vector<bool> seen(n, false);
        // Keys that match no field are skipped without a fault. Values are decoded in document
        // order, so the first bad one in the document is the one reported.
        for (auto it = v.begin(); it != v.end(); ++it) {
            for (std::size_t i = 0; i < n; ++i) {
                if (fields[i].name != it.key())
                    continue;
                seen[i] = true;
                if (auto f = each(i, it.value()); !f.empty())
                    return f;
                break;
            }
        }
        // Runs after the values, so a bad value is reported before a missing key. An optional
        // field that is missing keeps what `out` already held.
        for (std::size_t i = 0; i < n; ++i)
            if (!seen[i] && !fields[i].optional)
                return "missing field `" + std::string(fields[i].name) + "`";
        return {};
    }
    if (v.is_array()) {
        const std::string expected =
            "struct " + std::string(name) + " with " + std::to_string(n) + " elements";
        for (std::size_t i = 0; i < n; ++i) {
            // A short array is accepted once every element before `array_min` is there. With
            // `kAll` that point is never reached, so the array must hold all `n` elements.
            if (i >= v.size()) {
                if (i >= array_min)
                    break;
                return invalid_length(i, expected);
            }
            if (auto f = each(i, v[i]); !f.empty())
                return f;
        }
        if (v.size() > n)
            return invalid_length(v.size(), "fewer elements in array");
        return {};
    }
    return invalid_type(v, "struct " + std::string(name));
}

// Clears `out` before decoding, so an empty array gives an empty list, and a fault leaves just the
// items before it. Null is refused, unlike for an optional.
template <class T> Fault list(const J& v, std::vector<T>& out) {
    if (!v.is_array())
        return invalid_type(v, "a sequence");
    out.clear();
    out.reserve(v.size());
    for (const auto& e : v) {
        // A fresh item each round keeps optional fields left out of one element from inheriting
        // the values of the previous one.
        T item{};
        if (auto f = decode(e, item); !f.empty())
            return f;
        out.push_back(std::move(item));
    }
    return {};
}

// In these tables a field's position is the index its decoder switches on and its place in the
// array form. Moving or inserting an entry means changing the switch as well.
constexpr Field kDeviceRef[] = {{"name", false}, {"instance_guid", true}, {"product_guid", true}};
constexpr Field kAxisBinding[] = {{"device", false}, {"axis", false}};
constexpr Field kButtonBinding[] = {{"device", false}, {"button", false}, {"pov", true}};
constexpr Field kSteer[] = {{"binding", true},
                            {"lock", false},
                            {"gamma", false},
                            {"scale", false},
                            {"invert", false},
                            {"filter", false},
                            {"speed_sensitivity", false}};
constexpr Field kPedal[] = {{"id", false},   {"binding", true}, {"invert", false},
                            {"from", false}, {"to", false},     {"gamma", false}};
constexpr Field kButton[] = {{"id", false}, {"binding", true}, {"key", true}};
constexpr Field kShifter[] = {{"active", false}, {"device", true}, {"gears", false}};
constexpr Field kControls[] = {{"steer", false}, {"pedals", false}, {"buttons", false}, {"shifter", false}};

// It has to stay above the field count of every table; the longest here has 7.
constexpr std::size_t kAll = 99; // every element of the array form is required

// The last field is handled by `default`, here and in the decoders below. A field added to the
// table without its own case would be decoded into that last member.
Fault decode(const J& v, DeviceRef& out) {
    return record(v, "DeviceRef", kDeviceRef, kAll, [&](std::size_t i, const J& e) -> Fault {
        switch (i) {
        case 0:
            return decode(e, out.name);
        case 1:
            return decode(e, out.instance_guid);
        default:
            return decode(e, out.product_guid);
        }
    });
}

Fault decode(const J& v, AxisBinding& out) {
    return record(v, "AxisBinding", kAxisBinding, kAll, [&](std::size_t i, const J& e) -> Fault {
        return i == 0 ? decode(e, out.device) : decode(e, out.axis);
    });
}

Fault decode(const J& v, ButtonBinding& out) {
    return record(v, "ButtonBinding", kButtonBinding, kAll, [&](std::size_t i, const J& e) -> Fault {
        switch (i) {
        case 0:
            return decode(e, out.device);
        case 1:
            return decode(e, out.button);
        default:
            return decode(e, out.pov);
        }
    });
}

// A missing or null binding is accepted, while the six tuning values must all be present in either
// form.
Fault decode(const J& v, Steer& out) {
    return record(v, "Steer", kSteer, kAll, [&](std::size_t i, const J& e) -> Fault {
        switch (i) {
        case 0:
            return decode(e, out.binding);
        case 1:
            return decode(e, out.lock);
        case 2:
            return decode(e, out.gamma);
        case 3:
            return decode(e, out.scale);
        case 4:
            return decode(e, out.invert);
        case 5:
            return decode(e, out.filter);
        default:
            return decode(e, out.speed_sensitivity);
        }
    });
}

Fault decode(const J& v, Pedal& out) {
    return record(v, "Pedal", kPedal, kAll, [&](std::size_t i, const J& e) -> Fault {
        switch (i) {
        case 0:
            return decode(e, out.id);
        case 1:
            return decode(e, out.binding);
        case 2:
            return decode(e, out.invert);
        case 3:
            return decode(e, out.from);
        case 4:
            return decode(e, out.to);
        default:
            return decode(e, out.gamma);
        }
    });
}

// The 2 lets the array form drop its last element: ["GEARUP", null] is accepted and leaves `key`
// untouched, but ["GEARUP"] fails with length 1. The object form is looser, as it needs only `id`.
Fault decode(const J& v, Button& out) {
    return record(v, "Button", kButton, 2, [&](std::size_t i, const J& e) -> Fault {
        switch (i) {
        case 0:
            return decode(e, out.id);
        case 1:
            return decode(e, out.binding);
        default:
            return decode(e, out.key);
        }
    });
}

// `gears` must hold exactly eight i32 values; there is no padding or trimming.
Fault decode(const J& v, Shifter& out) {
    return record(v, "Shifter", kShifter, kAll, [&](std::size_t i, const J& e) -> Fault {
        switch (i) {
        case 0:
            return decode(e, out.active);
        case 1:
            return decode(e, out.device);
        default:
            return decode(e, out.gears);
        }
    });
}

} // namespace

// Checks types, required fields, array lengths and integer ranges, but no relation between fields,
// such as a pedal's `from` against its `to`. On a fault the partly filled `out` is dropped and the
// caller gets only the message.
std::expected<Controls, std::string> controls_from_json(const ordered_json& v) {
    Controls out;
    Fault f = record(v, "Controls", kControls, kAll, [&](std::size_t i, const J& e) -> Fault {
        switch (i) {
        case 0:
            return decode(e, out.steer);
        case 1:
            return list(e, out.pedals);
        case 2:
            return list(e, out.buttons);
        default:
            return decode(e, out.shifter);
        }
    });
    if (!f.empty())
        return std::unexpected(std::move(f));
    return out;
}

} // namespace ac::core::controls
