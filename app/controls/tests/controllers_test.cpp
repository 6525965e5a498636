// The controls commands against attached controllers from a scripted backend.
#include <gtest/gtest.h>

#include <ac/core/controls/json.hpp>
#include <ac/core/controls/reader.hpp>
#include <ac/core/root.hpp>
#include <ac/input/controllers.hpp>

#include "app/controls/commands.hpp"
#include "app/settings.hpp"
#include "app/testing/harness.hpp"
#include "vyre/testing/temp_home.hpp"

namespace fs = std::filesystem;
using app::Json;
using app::testing::Harness;
using app::testing::make_game;
using app::testing::show;
namespace cc = ac::core::controls;

namespace {

// Stands in for real hardware while it lives. The backend asks for the document through a
// callback, so devices added after construction are seen as well.
struct ScriptedControllers {
    Json doc = {{"open_error", nullptr}, {"devices", Json::array()}};
    ScriptedControllers() {
        // The callback holds this object's address, so the object must stay where it is until the
        // destructor runs.
        ac::input::set_controller_backend(
            vyre::platform::scripted_controllers([this] { return std::optional(doc.dump()); }));
    }
    // Takes the callback away before the object is gone; a later enumeration would otherwise read
    // a dead document.
    ~ScriptedControllers() { ac::input::set_controller_backend(nullptr); }
    // Each device gets three axes, sixteen buttons and one hat, enough for the axes 0 and 1 and
    // the button 5 bound in the test.
    void add(const std::string& name, const std::string& guid, const std::string& pguid) {
        doc["devices"].push_back({{"name", name},
                                  {"product_name", name},
                                  {"instance_guid", guid},
                                  {"product_guid", pguid},
                                  {"axes", {true, true, true, false, false, false, false, false}},
                                  {"buttons", 16},
                                  {"povs", 1},
                                  {"create_fails", false},
                                  {"read_fails", false},
                                  {"state", Json::object()}});
    }
};

// The same ids go into the ini text and the scripted list, which is what ties a section of the
// file to an attached device.
const char* const kWheelGuid = "AAAA0000-0000-0000-0000-000000000001";
const char* const kPedalsGuid = "BBBB0000-0000-0000-0000-000000000002";

} // namespace

// Bindings in the file name a device by number, and the numbers follow the order of the list. The
// test swaps that order and checks a full read and write.
TEST(ControlsControllers, ReorderedListKeepsEveryBindingOnItsDevice) {
    Harness h;
    const fs::path root = make_game();
    h.state.settings.with([&](app::Settings& s) {
        s.ac_root = root;
        // With the assist on, controls_get would add its keys to the file before reading it.
        s.keyboard_assist = false;
    });
    const fs::path docs = ac::core::ac_documents_dir().value();
    const fs::path ini = cc::controls_ini_path(docs);
    fs::create_directories(ini.parent_path());
    // JOY refers to the CON number: steering and gear-up on JOY=0 belong to the wheel, the
    // throttle on JOY=1 to the pedals.
    vyre::testing::write_text(ini, std::string("[CONTROLLERS]\r\n"
                                               "CON0=Wheel\r\n__IGUID0={") +
                                       kWheelGuid +
                                       "}\r\nPGUID0={C266046D-0000-0000-0000-504944564944}\r\n"
                                       "CON1=Pedals\r\n__IGUID1={" +
                                       kPedalsGuid +
                                       "}\r\nPGUID1={B65A0EB7-0000-0000-0000-504944564944}\r\n"
                                       "[STEER]\r\nJOY=0\r\nAXLE=0\r\n"
                                       "[THROTTLE]\r\nJOY=1\r\nAXLE=1\r\n"
                                       "[GEARUP]\r\nJOY=0\r\nBUTTON=5\r\n");

    // The same two devices, listed the other way round.
    ScriptedControllers s;
    // Listed first, the pedals now have index 0, the number the file still gives to the wheel.
    s.add("Pedals", kPedalsGuid, "B65A0EB7-0000-0000-0000-504944564944");
    s.add("Wheel", kWheelGuid, "C266046D-0000-0000-0000-504944564944");

    auto got = h.call("controls_get");
    ASSERT_TRUE(got && *got) << show(got);
    const Json& view = got->value();
    ASSERT_EQ(view["devices"].size(), 2u);
    EXPECT_EQ(view["devices"][0]["name"], "Pedals");
    auto controls = cc::controls_from_json(view["controls"]);
    ASSERT_TRUE(controls);
    ASSERT_TRUE(controls->steer.binding);
    // Taking JOY=0 as a position in the attached list would give "Pedals" here.
    EXPECT_EQ(controls->steer.binding->device.name, "Wheel");
    ASSERT_TRUE(controls->pedals[0].binding);
    EXPECT_EQ(controls->pedals[0].binding->device.name, "Pedals");

    // Sends back the controls just as they were received. The set relies on the device list that
    // controls_get stored.
    auto set = h.call("controls_set", Json{{"controls", view["controls"]}}.dump());
    ASSERT_TRUE(set && *set) << show(set);

    // The file now numbers the devices in their new order, and every binding follows its device.
    const auto refs = app::controls::device_refs(ac::input::connected_device_list());
    // Read from disk against a fresh list, so the check rests on the file and not on the answer.
    const cc::Controls back = cc::read_controls(docs, refs);
    ASSERT_TRUE(back.steer.binding);
    EXPECT_EQ(back.steer.binding->device.name, "Wheel");
    EXPECT_EQ(back.pedals[0].binding->device.name, "Pedals");
    const std::string text = vyre::testing::read_text(ini);
    EXPECT_NE(text.find("CON0=Pedals"), std::string::npos) << text;
    EXPECT_NE(text.find("CON1=Wheel"), std::string::npos) << text;
    // Starts as false, so a gear-up binding lost in the write fails the test as surely as one on
    // the wrong device.
    bool gearup_on_wheel = false;
    for (const auto& b : back.buttons)
        if (b.binding && b.binding->button == 5)
            gearup_on_wheel = b.binding->device.name == "Wheel";
    EXPECT_TRUE(gearup_on_wheel);
}
