/*
 * Checks the Controls record as JSON and two helpers that match devices. Writing must give the
 * members in a fixed order; reading must accept object and array forms and report a faulty value
 * with an exact text. The fault table starts from the written default record and replaces one
 * member by its JSON pointer, so the error comes from that member. The last test covers clearing a
 * handbrake button that disagrees with the handbrake pedal, and finding a saved device in a list.
 */
#include "ac/core/controls/json.hpp"
#include "ac/core/controls/reader.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace ac::core;
using namespace ac::core::controls;

namespace {
ordered_json J(std::string_view text) {
    return ordered_json::parse(text);
}

// A whole valid record in object form with one member replaced.
ordered_json with(std::string_view path, const ordered_json& value) {
    // Starts in object form so that a pointer such as /steer/lock names a member. The assignment
    // replaces the member whole, or adds it if absent, so a new value for /steer also loses the
    // fields it leaves out.
    ordered_json c = to_json(default_controls());
    c[ordered_json::json_pointer(std::string(path))] = value;
    return c;
}

std::string fault(const ordered_json& v) {
    // A decoded record gives "ok", so rows that must succeed and rows that must fail share one
    // comparison.
    auto r = controls_from_json(v);
    return r ? std::string("ok") : r.error();
}
} // namespace

TEST(ControlsJson, WrittenInDeclarationOrderAndReadBack) {
    Controls c = default_controls();
    c.steer.binding = AxisBinding{DeviceRef{"Wheel", "{A}", std::nullopt}, 0};
    // JSON has no NaN or infinity, so this gamma and the infinite one below are both written as
    // null.
    c.steer.gamma = NAN;
    c.pedals[0].gamma = INFINITY;
    c.buttons[0].binding =
        ButtonBinding{DeviceRef{"Box", std::nullopt, "{P}"}, -1, std::pair<std::uint8_t, std::uint8_t>{0, 3}};
    c.buttons[1].key = 65;
    const ordered_json j = to_json(c);
    EXPECT_EQ(
        dump_json(j["steer"]),
        R"({"binding":{"device":{"name":"Wheel","instance_guid":"{A}","product_guid":null},"axis":0},"lock":900,)"
        R"("gamma":null,"scale":100,"invert":false,"filter":0,"speed_sensitivity":0})");
    EXPECT_EQ(dump_json(j["pedals"][0]),
              R"({"id":"THROTTLE","binding":null,"invert":false,"from":0,"to":100,"gamma":null})");
    EXPECT_EQ(
        dump_json(j["buttons"][0]),
        R"({"id":"GEARUP","binding":{"device":{"name":"Box","instance_guid":null,"product_guid":"{P}"},)"
        R"("button":-1,"pov":[0,3]},"key":null})");
    EXPECT_EQ(dump_json(j["buttons"][1]), R"({"id":"GEARDN","binding":null,"key":65})");
    EXPECT_EQ(dump_json(j["shifter"]), R"({"active":false,"device":null,"gears":[-1,-1,-1,-1,-1,-1,-1,-1]})");
    // A whole number still gets its ".0", which keeps gamma a float in the text.
    EXPECT_EQ(dump_json(j["pedals"][1]["gamma"]), "1.0");

    // Finite values are needed for the way back: a null gamma is refused when read, and NaN would
    // not equal itself in the comparison.
    c.steer.gamma = 2;
    c.pedals[0].gamma = 1;
    auto back = controls_from_json(to_json(c));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, c);
}

// Integer fields refuse 50.5 and even 2.0, while gamma takes the integer 2. A number of the right
// type but outside the range is an "invalid value" (256 for a u8, -5 for a u32), a wrong type an
// "invalid type". An unknown member such as "extra" is ignored.
TEST(ControlsJson, DecodeFaults) {
    struct Case {
        const char* path;
        const char* value;
        // Array forms follow declaration order, and too short and too long arrays give different
        // texts. A button may leave off its last element: ["GEARUP",null] is read, but ["GEARUP"]
        // fails at length 1, although the object form may omit binding.
        const char* want;
    } cases[] = {
        // Optional members may be missing or null; required ones may not.
        {"/buttons/0", R"({"id":"GEARUP","binding":null})", "ok"},
        {"/buttons/0", R"({"id":"GEARUP","key":300})", "ok"},
        {"/buttons/0", R"({"binding":null})", "missing field `id`"},
        {"/steer", R"({"gamma":1,"scale":1,"invert":false,"filter":0,"speed_sensitivity":0})",
         "missing field `lock`"},
        {"/steer",
         R"({"lock":900,"gamma":1,"scale":1,"invert":false,"filter":0,"speed_sensitivity":0,"extra":[]})",
         "ok"},
        {"/steer/lock", "-5", "invalid value: integer `-5`, expected u32"},
        {"/steer/lock", "4294967296", "invalid value: integer `4294967296`, expected u32"},
        {"/steer/scale", "50.5", "invalid type: floating point `50.5`, expected u32"},
        {"/steer/scale", "2.0", "invalid type: floating point `2.0`, expected u32"},
        {"/steer/gamma", "2", "ok"},
        {"/steer/gamma", "null", "invalid type: null, expected f64"},
        {"/steer/invert", "1", "invalid type: integer `1`, expected a boolean"},
        {"/steer", "\"x\"", "invalid type: string \"x\", expected struct Steer"},
        {"/steer/binding", R"({"device":{"name":"W"},"axis":256})",
         "invalid value: integer `256`, expected u8"},
        {"/steer/binding", R"({"device":{"name":1},"axis":0})",
         "invalid type: integer `1`, expected a string"},
        {"/steer/binding", R"({"axis":0})", "missing field `device`"},
        {"/pedals", "{}", "invalid type: map, expected a sequence"},
        {"/shifter/gears", "[1,2,3,4,5,6,7]", "invalid length 7, expected an array of length 8"},
        {"/shifter/gears", "[1,2,3,4,5,6,7,8,9]", "invalid length 9, expected fewer elements in array"},
        {"/shifter/gears", "[1,2,3,4,5,6,7,2147483648]", "invalid value: integer `2147483648`, expected i32"},
        {"/shifter/gears", "{}", "invalid type: map, expected an array of length 8"},
        {"/shifter/device", "[]", "invalid length 0, expected struct DeviceRef with 3 elements"},
        {"/shifter/device", R"(["W",null,null])", "ok"},
        {"/shifter/device", R"(["W",null])", "invalid length 2, expected struct DeviceRef with 3 elements"},
        {"/buttons/0/binding", R"({"device":["W",null,null],"button":2,"pov":[1]})",
         "invalid length 1, expected a tuple of size 2"},
        {"/buttons/0/binding", R"({"device":["W",null,null],"button":2,"pov":[1,2,3]})",
         "invalid length 3, expected fewer elements in array"},
        {"/buttons/0/binding", R"({"device":["W",null,null],"button":-1,"pov":[1,-2]})",
         "invalid value: integer `-2`, expected u8"},
        {"/buttons/0/binding", R"({"device":["W",null,null],"button":1.5})",
         "invalid type: floating point `1.5`, expected i32"},
        {"/buttons/0/binding", R"({"device":["W",null,null],"pov":null})", "missing field `button`"},
        // Array forms.
        {"/pedals/0", R"(["THROTTLE",null,false,0,100,1.0])", "ok"},
        {"/pedals/0", R"(["THROTTLE",null,false,0,100,1.0,7])",
         "invalid length 7, expected fewer elements in array"},
        {"/pedals/0", R"(["THROTTLE",null,false,0,100])",
         "invalid length 5, expected struct Pedal with 6 elements"},
        {"/buttons/0", R"(["GEARUP",null])", "ok"},
        {"/buttons/0", R"(["GEARUP"])", "invalid length 1, expected struct Button with 3 elements"},
        {"/buttons/0", R"(["GEARUP",null,32,4])", "invalid length 4, expected fewer elements in array"},
        {"/steer", R"([null,900,1,100,false,0])", "invalid length 6, expected struct Steer with 7 elements"},
        {"/shifter", R"([true,null,[0,1,2,3,4,5,6,7]])", "ok"},
        {"/shifter", R"([true,null])", "invalid length 2, expected struct Shifter with 3 elements"},
        {"/steer/binding", R"([["W",null,null]])",
         "invalid length 1, expected struct AxisBinding with 2 elements"},
        {"/buttons/0/binding", R"([["W",null,null],3])",
         "invalid length 2, expected struct ButtonBinding with 3 elements"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.path) + " = " + k.value);
        EXPECT_EQ(fault(with(k.path, J(k.value))), k.want);
    }
    // Members are decoded as they come, so the fault inside steer is reported before the absent
    // pedals are noticed.
    EXPECT_EQ(fault(J(R"({"steer":{}})")), "missing field `lock`");
    EXPECT_EQ(fault(J(R"({"pedals":[],"buttons":[],"shifter":[false,null,[0,0,0,0,0,0,0,0]]})")),
              "missing field `steer`");
    ordered_json no_shifter = to_json(default_controls());
    no_shifter.erase("shifter");
    EXPECT_EQ(fault(no_shifter), "missing field `shifter`");
    // In array form the first element is read as steer, so the 1 fails before the length of 3
    // matters.
    EXPECT_EQ(fault(J("[1,2,3]")), "invalid type: integer `1`, expected struct Steer");
    EXPECT_EQ(fault(J("[]")), "invalid length 0, expected struct Controls with 4 elements");
    EXPECT_EQ(fault(J("5")), "invalid type: integer `5`, expected struct Controls");

    // A decoded key of 300 is kept as given.
    auto r = controls_from_json(with("/buttons/0", J(R"({"id":"GEARUP","key":300})")));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->buttons[0].key, 300u);
    EXPECT_FALSE(r->buttons[0].binding);
}

// reconcile_handbrake clears the binding of buttons[2] when pedals[3] is bound to a different
// device. With the same device, or with no pedal binding, the button stays.
TEST(ControlsModel, ReconcileHandbrakeAndFindDevice) {
    const DeviceRef a{"A", "{AA}", "{P}"}, b{"B", "{BB}", "{P}"};
    struct Case {
        // button is dereferenced for each row, so it has to be set; pedal may be empty.
        std::optional<DeviceRef> pedal, button;
        bool kept;
    } cases[] = {
        {a, b, false},
        {a, a, true},
        {std::nullopt, b, true},
        {a, DeviceRef{"A", "{aa}", "{P}"}, false}, // exact comparison: letter case counts
    };
    for (const auto& k : cases) {
        Controls c = default_controls();
        if (k.pedal)
            c.pedals[3].binding = AxisBinding{*k.pedal, 1};
        c.buttons[2].binding = ButtonBinding{*k.button, 4, std::nullopt};
        reconcile_handbrake(c);
        EXPECT_EQ(c.buttons[2].binding.has_value(), k.kept);
    }

    const std::vector<DeviceRef> list{DeviceRef{"Wheel", "{ABCD-EF}", "{P1}"},
                                      DeviceRef{"Pad", std::nullopt, "{P2}"},
                                      DeviceRef{"Pad", "{1234}", "{P3}"}};
    // Here GUIDs match whatever their letter case, unlike in reconcile_handbrake, and the
    // different name does not matter.
    EXPECT_EQ(find_device(list, DeviceRef{"Other", "{abcd-ef}", std::nullopt}), 0u);
    // Without a GUID to look for, the name decides. Entries 1 and 2 are both Pad and the first is
    // taken; the different product GUID does not prevent it.
    EXPECT_EQ(find_device(list, DeviceRef{"Pad", std::nullopt, "{P9}"}), 1u);
    EXPECT_EQ(find_device(list, DeviceRef{"Pad", "{9999}", std::nullopt}),
              1u); // Pad without GUID matches by name
    // Both sides have a GUID and the two differ, so the same name is not enough.
    EXPECT_EQ(find_device(list, DeviceRef{"Wheel", "{0000}", std::nullopt}), std::nullopt);
    EXPECT_EQ(find_device(list, DeviceRef{"Nobody", std::nullopt, std::nullopt}), std::nullopt);
}
