/*
 * Calls the controls tools as a client would, JSON text in and JSON or an error out, against a
 * throwaway game and documents folder. Rig puts real ini files on disk, so a test can check both
 * the reply and the text left in controls.ini. Calls on one Rig build on each other, because an
 * update stays in the file for the next call. Axis binding is tested apart from the tools:
 * resolve_axis_binding gets hand-made controller lists, as the tools find no connected controller
 * here.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "ac/core/json.hpp"
#include "ac/mcp/tools.hpp"
#include "vyre/testing/temp_home.hpp"

namespace ac::mcp {
namespace {

namespace fs = std::filesystem;
using vyre::testing::read_text;
using vyre::testing::write_text;

// A user folder whose controls.ini a player keeps by hand (CRLF, a comment), and two presets.
struct Rig {
    ToolContext ctx;
    fs::path controls;
    Rig() {
        const fs::path base = vyre::testing::make_temp_dir("rig");
        const fs::path root = base / "game";
        fs::create_directories(root / "apps");
        fs::create_directories(root / "content/cars");
        write_text(root / "acs.exe", "MZ");
        ctx.root = root;
        ctx.docs = base / "Documents/Assetto Corsa";
        ctx.app_dir = base / "appdata";
        ctx.backups = ctx.app_dir / "backups";
        // ctx.docs is dereferenced from here on, so it has to be assigned first.
        controls = *ctx.docs / "cfg/controls.ini";
        write_text(controls, "; my wheel\r\n[HEADER]\r\nINPUT_METHOD=WHEEL\r\n[STEER]\r\nLOCK=900\r\nSCALE=1\r\n"
                             "[THROTTLE]\r\nMIN=-1\r\nMAX=1\r\n[BRAKES]\r\nMIN=-1\r\nMAX=1\r\n");
        // The folder decides the saved_by_player flag: false for controllers/presets, true for
        // controllers/savedsetups. Both LOCK values differ from the 900 in controls.ini, so a
        // loaded preset can be told from the starting state.
        write_text(*ctx.docs / "cfg/controllers/presets/Drift Wheel.ini", "[STEER]\r\nLOCK=540\r\n");
        write_text(*ctx.docs / "cfg/controllers/savedsetups/My_Wheel.ini", "[STEER]\r\nLOCK=1080\r\n");
    }
    std::string run(const std::string& tool, const std::string& args) {
        auto r = call_tool(ctx, tool, json::parse(args));
        return r ? "ok:" + core::dump_json(*r) : "error:" + r.error();
    }
    // Returns controls.steer from the reply, which is the state after the change. A refusal is
    // recorded as a failure with its message.
    json steer(const std::string& steering) {
        auto r = call_tool(ctx, "update_controls", json::parse(R"({"steering":)" + steering + "}"));
        EXPECT_TRUE(r) << steering << (r ? "" : r.error());
        return r ? (*r)["controls"]["steer"] : json();
    }
};

TEST(McpControlsTools, SteeringAndPedalsAreClampedNeverRefused) {
    Rig r;
    struct Case {
        const char* steering;
        const char* field;
        json value;
    };
    // The rows run in order on one file. Lock is held between 40 and 9000 and loses its fraction
    // (540.9 gives 540), scale is held between 0 and 100. A filter sent as the string "9" leaves
    // 0, and a device without an axis leaves the binding null.
    const Case cases[] = {
        {R"({"lock":30})", "lock", 40},          {R"({"lock":540.9})", "lock", 540}, {R"({"lock":20000})", "lock", 9000},
        {R"({"gamma":0})", "gamma", 0.2},        {R"({"gamma":2.5})", "gamma", 2.5}, {R"({"scale":250})", "scale", 100},
        {R"({"scale":-5})", "scale", 0},         {R"({"filter":"9"})", "filter", 0}, {R"({"invert":true})", "invert", true},
        {R"({"device":"wheel"})", "binding", nullptr},
        {R"({"axis":"none"})", "binding", nullptr},
    };
    for (const Case& c : cases) EXPECT_EQ(r.steer(c.steering)[c.field], c.value) << c.steering;

    // Taken after the clamping rows, which do write, so the comparison below covers the refusals
    // alone.
    const std::string before = read_text(r.controls);
    // The axis name is checked before the controllers: Q is refused by name, while rz is known and
    // fails only for want of a controller. Pedal ids are case-sensitive. In the last row a good
    // THROTTLE change precedes a bad BRAKES one, so writing pedal by pedal would show in the file.
    const std::pair<const char*, std::string> refused[] = {
        {R"({"steering":{"axis":"rz"}})", "No matching controller is connected. Check get_status \u2192 connected_controllers."},
        {R"({"steering":{"axis":"Q"}})", "Unknown axis Q. Use one of: X, Y, Z, Rx, Ry, Rz, Slider 1, Slider 2"},
        {R"({"pedals":[{"id":"throttle"}]})", "Unknown pedal throttle"},
        {R"({"pedals":[7]})", "Unknown pedal "},
        {R"({"pedals":[{"id":"THROTTLE","from":80,"to":50}]})", "THROTTLE: `to` must be at least `from`"},
        {R"({"pedals":[{"id":"THROTTLE","to":90},{"id":"BRAKES","from":70,"to":20}]})", "BRAKES: `to` must be at least `from`"},
    };
    for (auto [args, msg] : refused) EXPECT_EQ(r.run("update_controls", args), "error:" + msg) << args;
    EXPECT_EQ(read_text(r.controls), before); // every refusal comes before the write

    // The pedal gamma of 30 is over the limit and comes back as 20.
    auto pedals = json::parse(r.run("update_controls", R"({"pedals":[{"id":"THROTTLE","from":10,"to":95,"gamma":30}],"h_shifter":true})").substr(3));
    EXPECT_EQ(pedals["controls"]["shifter"]["active"], true);
    for (const auto& p : pedals["controls"]["pedals"])
        if (p["id"] == "THROTTLE") {
            EXPECT_EQ(p["from"], 10);
            EXPECT_EQ(p["to"], 95);
            EXPECT_EQ(p["gamma"], 20.0);
        }
    EXPECT_TRUE(pedals["note"].get<std::string>().find("apply") != std::string::npos);
    EXPECT_TRUE(read_text(r.controls).starts_with("; my wheel\r\n")); // the player's note stays
    EXPECT_TRUE(r.run("get_controls", "{}").starts_with("ok:{\"connected_controllers\":[],\"controls\":"));
}

TEST(McpControlsTools, AxisBindingPicksOneController) {
    // The eight flags tell which axes exist, in the order X, Y, Z, Rx, Ry, Rz, Slider 1, Slider 2,
    // so rz is index 5. The last flag marks a gamepad.
    ConnectedController wheel{"Fanatec CSL DD", "CSL DD", "AAAA-1", "0001-P", {true, true, true, false, false, true, false, false}, false};
    ConnectedController wheel2{"Logitech G29", "G29 Racing Wheel", "BBBB-2", "0002-P", {true, true, true, false, false, true, false, false}, false};
    ConnectedController pad{"Xbox Controller", "Controller (XBOX 360 For Windows)", "CCCC-3", "0003-P", {true, true, true, true, true, true, false, false}, true};
    // Keep and clear are wrapped in std::string because a lambda's deduced return type must be the
    // same in each return.
    auto show = [](const std::string& arg, const std::vector<ConnectedController>& list) {
        auto r = resolve_axis_binding(json::parse(arg), list);
        if (!r) return "error:" + r.error();
        if (r->kind == AxisChange::Keep) return std::string("keep");
        if (r->kind == AxisChange::Clear) return std::string("clear");
        return r->binding.device.name + "/" + std::to_string(r->binding.axis) + "/" + r->binding.device.instance_guid.value_or("");
    };
    EXPECT_EQ(show(R"({"axis":"rz"})", {wheel}), "Fanatec CSL DD/5/AAAA-1");
    EXPECT_EQ(show(R"({"axis":"RZ"})", {wheel, pad}), "Fanatec CSL DD/5/AAAA-1"); // a gamepad is no candidate
    EXPECT_EQ(show(R"({"axis":"rz"})", {wheel, wheel2}), "error:Several controllers match; pass `device`: Fanatec CSL DD, Logitech G29");
    // The device text is matched without regard to case and is found in the second name here, not
    // the first.
    EXPECT_EQ(show(R"({"axis":"x","device":"g29 racing"})", {wheel, wheel2}), "Logitech G29/0/BBBB-2");
    // Naming the gamepad makes it a candidate after all.
    EXPECT_EQ(show(R"({"axis":"Rx","device":"xbox"})", {wheel, pad}), "Xbox Controller/3/CCCC-3");
    EXPECT_EQ(show(R"({"axis":"slider 1"})", {wheel}), "error:Fanatec CSL DD has no Slider 1 axis.");
    EXPECT_EQ(show(R"({"axis":"NONE"})", {}), "clear");
    // Without an axis nothing changes, and a device text that matches no controller is no error.
    EXPECT_EQ(show(R"({"device":"x"})", {wheel}), "keep");
}

TEST(McpControlsTools, Presets) {
    Rig r;
    // The player's own presets come first, and the underscore in My_Wheel.ini is shown as a space.
    EXPECT_EQ(r.run("list_controls_presets", "{}"),
              R"(ok:{"presets":[{"name":"My Wheel","saved_by_player":true},{"name":"Drift Wheel","saved_by_player":false}]})");
    EXPECT_EQ(r.run("apply_controls_preset", "{}"), "error:name is required");
    EXPECT_EQ(r.run("apply_controls_preset", R"({"name":"nope"})"), "error:No preset named \u201Cnope\u201D. Use list_controls_presets.");
    auto loaded = json::parse(r.run("apply_controls_preset", R"({"name":"my wheel"})").substr(3));
    EXPECT_EQ(loaded["loaded"], "My Wheel");
    // Read back with a second call, to show that the preset's 1080 replaced the 900 in the stored
    // controls.
    EXPECT_EQ(json::parse(r.run("get_controls", "{}").substr(3))["controls"]["steer"]["lock"], 1080);
}

} // namespace
} // namespace ac::mcp
