/*
 * Exercises opening, refreshing, listing and serializing controllers against a scripted backend,
 * without hardware. Each test that needs devices creates a Script, which installs itself as the
 * process-wide backend factory and hands its JSON document to the backend as text on request.
 * Editing that document between calls plays the part of plugging, unplugging or failing devices.
 * The Script is declared before any set, so it outlives the backend that refers to it.
 */
#include "ac/input/controllers.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace ac::input {
namespace {

using nlohmann::json;

// A scripted backend in memory whose script the test changes between refreshes.
struct Script {
    json doc = {{"open_error", nullptr}, {"devices", json::array()}};
    // The callback captures this, so the Script must stay at its address while a set opened from
    // it is in use.
    Script() {
        set_controller_backend(
            vyre::platform::scripted_controllers([this] { return std::optional(doc.dump()); }));
    }
    // Clears the factory so that no later open calls into a destroyed Script.
    ~Script() { set_controller_backend(nullptr); }
    // The returned reference points into the devices array. Use it before the next add, which may
    // move the elements.
    json& add(const std::string& guid, const std::string& name = "Wheel") {
        doc["devices"].push_back(
            {{"name", name},
             {"product_name", name + " product"},
             {"instance_guid", guid},
             {"product_guid", "0001046D-0000-0000-0000-504944564944"},
             {"axes", {true, true, false, false, false, false, false, false}},
             {"buttons", 12},
             {"povs", 1},
             {"create_fails", false},
             {"read_fails", false},
             {"state", {{"axes", json::array()}, {"buttons", json::array()}, {"povs", json::array()}}}});
        return doc["devices"].back();
    }
};

TEST(Controllers, NoneAttachedSerializesAsEmptyArray) {
    Script s;
    auto set = open_controllers();
    ASSERT_TRUE(set);
    EXPECT_TRUE(list_device_infos(*set).empty());
    EXPECT_EQ(serialize_device_infos(list_device_infos(*set)), "[]");
}

TEST(Controllers, OpenErrorIsReported) {
    Script s;
    s.doc["open_error"] = "controllers cannot be opened";
    auto set = open_controllers();
    ASSERT_FALSE(set);
    // The backend's message comes through open_controllers unchanged.
    EXPECT_EQ(set.error(), "controllers cannot be opened");
    // connected_device_list drops the error, so a failed open looks the same as no devices.
    EXPECT_TRUE(connected_device_list().empty());
}

TEST(Controllers, DeviceThatCannotBeOpenedKeepsItsIndex) {
    Script s;
    s.add("A");
    // B takes position 1 although it gets no entry, so the list holds A at index 0 and C at index
    // 2.
    s.add("B")["create_fails"] = true;
    s.add("C");
    auto list = connected_device_list();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].index, 0u);
    EXPECT_EQ(list[1].index, 2u);
    EXPECT_EQ(list[1].instance_guid, "C");
}

TEST(Controllers, CountsAreCappedAndAxesCopied) {
    Script s;
    json& d = s.add("A");
    // 200 buttons and 6 hats lie above the limits and must come out as 128 and 4.
    d["buttons"] = 200;
    d["povs"] = 6;
    d["axes"] = {true, true, false, false, false, false, true, false};
    auto list = connected_device_list();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].buttons, 128u);
    EXPECT_EQ(list[0].povs, 4u);
    EXPECT_EQ(list[0].axes, (std::array<bool, 8>{true, true, false, false, false, false, true, false}));
    // Comparing the whole text also pins the key order and the compact form without spaces.
    EXPECT_EQ(
        serialize_device_infos(list),
        R"([{"index":0,"name":"Wheel","product_name":"Wheel product","instance_guid":"A",)"
        R"("product_guid":"0001046D-0000-0000-0000-504944564944",)"
        R"("axes":[true,true,false,false,false,false,true,false],"buttons":128,"povs":4,"is_gamepad":false}])");
}

// The two near-identical cases mark the boundary: 12 characters without the closing bracket fail,
// 13 with it pass even though nothing is between the brackets. The match is case-sensitive and
// must start at the first character.
TEST(Controllers, GamepadNames) {
    const std::pair<const char*, bool> cases[] = {
        {"Controller (Xbox One For Windows)", true},
        {"Controller (", false},
        {"Controller ()", true},
        {"Wireless Controller", false},
        {"controller (x)", false},
        {"", false},
    };
    for (auto [name, want] : cases)
        EXPECT_EQ(is_gamepad_name(name), want) << name;
}

TEST(Controllers, GuidTextForm) {
    // Short values are padded with zeros, so 0xABCD becomes 0000ABCD and the last byte 0x0a
    // becomes 0A. The first two bytes of the array form the fourth group.
    EXPECT_EQ(guid_text(0xABCD, 0x12, 0xFFFF, {0x50, 0x49, 0x44, 0x56, 0x49, 0x44, 0x00, 0x0a}),
              "0000ABCD-0012-FFFF-5049-44564944000A");
}

TEST(Controllers, RefreshKeepsStayingDevicesAndFollowsTheirPositions) {
    Script s;
    s.add("A");
    s.add("B");
    s.add("C");
    auto set = open_controllers();
    ASSERT_TRUE(set);
    ASSERT_EQ(set->controllers.size(), 3u);
    // Raw addresses are remembered to show later that the same device objects were moved along and
    // not opened again.
    auto* devA = set->controllers[0].device.get();
    auto* devC = set->controllers[2].device.get();
    // Stands in for monitor state. A newly opened entry has all known flags false and no baseline,
    // so these values survive only if the entry itself is kept.
    set->controllers[2].known[3] = true;
    set->controllers[2].baseline = std::array<std::int32_t, 8>{1};

    // B unplugged: A and C keep their opened devices and state; C moves to index 1.
    s.doc["devices"].erase(1);
    enumerate_controllers(*set);
    ASSERT_EQ(set->controllers.size(), 2u);
    EXPECT_EQ(set->controllers[0].device.get(), devA);
    EXPECT_EQ(set->controllers[1].device.get(), devC);
    EXPECT_EQ(set->controllers[1].info.index, 1u);
    EXPECT_TRUE(set->controllers[1].known[3]);
    EXPECT_TRUE(set->controllers[1].baseline);

    // A new device listed first shifts the others by one and gets a fresh entry.
    json fresh = s.add("N", "Controller (Pad)");
    // fresh is a copy, so the appended element can be dropped and inserted at the front, turning
    // A, C, N into N, A, C.
    s.doc["devices"].erase(s.doc["devices"].size() - 1);
    s.doc["devices"].insert(s.doc["devices"].begin(), fresh);
    enumerate_controllers(*set);
    ASSERT_EQ(set->controllers.size(), 3u);
    EXPECT_EQ(set->controllers[0].info.instance_guid, "N");
    EXPECT_TRUE(set->controllers[0].info.is_gamepad);
    // The new entry must not inherit the baseline that C carries.
    EXPECT_FALSE(set->controllers[0].baseline);
    EXPECT_EQ(set->controllers[1].device.get(), devA);
    EXPECT_EQ(set->controllers[1].info.index, 1u);
    EXPECT_EQ(set->controllers[2].device.get(), devC);
    EXPECT_EQ(set->controllers[2].info.index, 2u);

    // Replugged B comes back as a fresh entry at its position.
    s.add("B");
    // B's earlier entry was released by the first refresh, so nothing matches its GUID and it is
    // opened anew, after N, A and C.
    enumerate_controllers(*set);
    ASSERT_EQ(set->controllers.size(), 4u);
    EXPECT_EQ(set->controllers[3].info.instance_guid, "B");
    EXPECT_EQ(set->controllers[3].info.index, 3u);
}

TEST(Controllers, ScriptedStateIsReadAgainAtEveryRead) {
    Script s;
    s.add("A")["state"] = {{"axes", {32768, -5}}, {"buttons", {0, 5}}, {"povs", {9000}}};
    auto set = open_controllers();
    ASSERT_TRUE(set);
    vyre::platform::ControllerState st;
    ASSERT_TRUE(set->controllers[0].device->read(st));
    // 32768 is one above the signed 16-bit maximum, so this also shows that axis values are not
    // cut to 16 bits.
    EXPECT_EQ(st.axes[0], 32768);
    EXPECT_EQ(st.axes[1], -5);
    // The script names the pressed buttons by number, here 0 and 5; each reads as 0x80, while
    // button 1 reads as 0.
    EXPECT_EQ(st.buttons[0], 0x80);
    EXPECT_EQ(st.buttons[1], 0);
    EXPECT_EQ(st.buttons[5], 0x80);
    EXPECT_EQ(st.povs[0], 9000u);
    // No refresh happens from here on; the device that is already open must notice the changed
    // script by itself.
    s.doc["devices"][0]["read_fails"] = true;
    EXPECT_FALSE(set->controllers[0].device->read(st));
    // The set still lists the device after it has vanished from the script, and reading it reports
    // failure.
    s.doc["devices"] = json::array();
    EXPECT_FALSE(set->controllers[0].device->read(st));
}

} // namespace
} // namespace ac::input
