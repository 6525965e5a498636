/*
 * Runs the controls and assist commands in the test process through a Harness and checks both the
 * answer text and what is left on disk. A call goes in as a command name with JSON arguments; show
 * turns the answer into "ok:" plus JSON or "error:" plus the message, so whole answers compare as
 * strings. The commands share the settings and the ControllerList in the Harness state, and a test
 * fills these first, since controls cannot be read or written without a game folder. The controls
 * file lies under the Documents folder, not in the game folder, and is looked up separately.
 */
#include <gtest/gtest.h>

#include <ac/core/controls/json.hpp>
#include <ac/core/controls/reader.hpp>
#include <ac/core/ini.hpp>
#include <ac/core/root.hpp>

#include "app/command_table.hpp"
#include "app/controls/commands.hpp"
#include "app/launch/drive.hpp"
#include "app/settings.hpp"
#include "app/testing/harness.hpp"
#include "vyre/testing/temp_home.hpp"

namespace fs = std::filesystem;
using app::testing::Harness;
using app::testing::make_game;
using app::testing::show;
using vyre::testing::read_text;
using vyre::testing::write_text;
namespace cc = ac::core::controls;

namespace {

// EXPECT is used because ASSERT works only in functions returning void. Without a Documents folder
// the failure is recorded and an empty path goes on, where value() would throw.
fs::path controls_ini() {
    auto d = ac::core::ac_documents_dir();
    EXPECT_TRUE(d.has_value());
    return cc::controls_ini_path(d.value_or(fs::path()));
}

void set_game(Harness& h) {
    const fs::path root = make_game();
    h.state.settings.with([&](app::Settings& s) { s.ac_root = root; });
}

ac::input::DeviceInfo wheel() {
    ac::input::DeviceInfo d;
    d.name = "Wheel";
    d.product_name = "Wheel product";
    d.instance_guid = "AAAA0000-0000-0000-0000-000000000001";
    d.product_guid = "C266046D-0000-0000-0000-504944564944";
    d.axes = {true, true, true, false, false, false, false, false};
    d.buttons = 24;
    d.povs = 1;
    return d;
}

} // namespace

TEST(ControlsCommands, WithoutGameFolder) {
    Harness h;
    const std::string no_root = "error:Set your Assetto Corsa folder first.";
    const std::string controls = cc::to_json(cc::default_controls()).dump();
    EXPECT_EQ(show(h.call("controls_get")), no_root);
    EXPECT_EQ(show(h.call("controls_set", R"({"controls":)" + controls + "}")), no_root);
    // Unlike the other two commands, this one answers an empty list when no folder is set.
    EXPECT_EQ(show(h.call("controls_conflicts")), "ok:[]");
    EXPECT_FALSE(fs::exists(controls_ini()));
}

// Three phases share one Harness: no monitor, monitor flagged as running, keyboard helpers on. The
// helpers come last because that controls_get creates the file, after which the checks for no file
// would fail.
TEST(ControlsCommands, GetDefaultsWithoutFileAndDevices) {
    Harness h;
    set_game(h);
    // Left on, the helpers would make controls_get write their keys to the file before reading it.
    h.state.settings.with([](app::Settings& s) { s.keyboard_assist = false; });
    h.state.feature<app::controls::ControllerList>().devices.set({wheel()});
    auto a = h.call("controls_get");
    ASSERT_TRUE(a && *a) << show(a);
    const app::Json& v = a->value();
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v.begin().key(), "controls");
    EXPECT_EQ(v["controls"], cc::to_json(cc::default_controls()));
    // The monitor does not run: a fresh look (which finds nothing here) replaces the stored list.
    EXPECT_EQ(v["devices"].dump(), "[]");
    EXPECT_TRUE(h.state.feature<app::controls::ControllerList>().devices.get().empty());
    EXPECT_EQ(v["conflicts"].dump(), "[]");
    EXPECT_FALSE(fs::exists(controls_ini()));
    EXPECT_EQ(v["controls"]["shifter"]["gears"].size(), 8u);

    // While the monitor runs, its list is answered and left alone.
    h.state.feature<app::controls::ControllerList>().devices.set({wheel()});
    // Only the flag is raised; no monitor thread is started. The flag decides whether controls_get
    // looks for controllers itself or answers the stored list.
    h.state.input_watching->store(true);
    a = h.call("controls_get");
    ASSERT_TRUE(a && *a);
    EXPECT_EQ(
        a->value()["devices"].dump(),
        R"([{"index":0,"name":"Wheel","product_name":"Wheel product","instance_guid":"AAAA0000-0000-0000-0000-000000000001",)"
        R"("product_guid":"C266046D-0000-0000-0000-504944564944","axes":[true,true,true,false,false,false,false,false],)"
        R"("buttons":24,"povs":1,"is_gamepad":false}])");
    EXPECT_EQ(h.state.feature<app::controls::ControllerList>().devices.get().size(), 1u);
    EXPECT_FALSE(fs::exists(controls_ini()));

    // With the keyboard helpers on, their keys are in the file before it is read.
    h.state.settings.with([](app::Settings& s) { s.keyboard_assist = true; });
    a = h.call("controls_get");
    ASSERT_TRUE(a && *a);
    const app::Json& buttons = a->value()["controls"]["buttons"];
    // The JSON gives key codes in decimal: 32 is 0x20, the space bar, and 48 is 0x30, the digit 0.
    // The entries are found by position, so a button placed ahead of them shifts these indices.
    EXPECT_EQ(buttons[25].dump(), R"({"id":"vyre.assist/Handbrake","binding":null,"key":32})");
    EXPECT_EQ(buttons[34].dump(), R"({"id":"vyre.assist/Neutral","binding":null,"key":48})");
    EXPECT_TRUE(fs::exists(controls_ini()));
}

TEST(ControlsCommands, SetWritesBacksUpAndAnswersConflicts) {
    Harness h;
    set_game(h);
    const fs::path ini = controls_ini();
    // The CRLF line ends and the comment line make the comparison with the backup strict: a copy
    // rebuilt from parsed values would not match.
    const std::string original = "[HEADER]\r\nINPUT_METHOD=WHEEL\r\n[GEARUP]\r\nKEY=0x41\r\n; mine\r\n";
    write_text(ini, original);
    h.state.feature<app::controls::ControllerList>().devices.set({wheel()});

    cc::Controls c = cc::default_controls();
    c.buttons[0].key = 0x41; // GEARUP and GEARDN on one key
    c.buttons[1].key = 0x41;
    // The record spells the GUID in lower case, the stored wheel in upper case. The two must still
    // meet: the file gets JOY=0 and the upper-case form.
    c.steer.binding =
        cc::AxisBinding{cc::DeviceRef{"Wheel", "aaaa0000-0000-0000-0000-000000000001", std::nullopt}, 0};
    c.steer.lock = 720;
    const std::string args = R"({"controls":)" + cc::to_json(c).dump() + "}";
    EXPECT_EQ(show(h.call("controls_set", args)),
              R"(ok:[{"input":"A","actions":["GEARUP","GEARDN"],"labels":["Shift up","Shift down"]}])");
    // The stored controller list numbers the controllers.
    const auto written = ac::core::read_ini(ini);
    ASSERT_TRUE(written);
    EXPECT_EQ(ac::core::ini_get(*written, "CONTROLLERS", "CON0"), "Wheel");
    EXPECT_EQ(ac::core::ini_get(*written, "CONTROLLERS", "__IGUID0"), "AAAA0000-0000-0000-0000-000000000001");
    EXPECT_EQ(ac::core::ini_get(*written, "STEER", "JOY"), "0");
    EXPECT_EQ(ac::core::ini_get(*written, "STEER", "LOCK"), "720");
    auto backups = app::edit_paths(h.state)->backups;
    EXPECT_EQ(read_text(backups / "doc_controls.ini"), original);
    // C++ leaves the order of these two calls open. Either order gives the same text, since the
    // file already holds this record. The backup is checked before this line, so the second write
    // cannot influence that check.
    EXPECT_EQ(show(h.call("controls_conflicts")), show(h.call("controls_set", args)));

    auto got = h.call("controls_get");
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(got->value()["controls"]["steer"]["lock"], 720);
    EXPECT_EQ(got->value()["conflicts"].size(), 1u);
}

// Bad records are refused while the arguments are parsed, before a backup or a write begins. The
// last part covers the other failure, a good record that cannot be written.
TEST(ControlsCommands, RefusedRecordsTouchNothing) {
    Harness h;
    set_game(h);
    const fs::path ini = controls_ini();
    const std::string original = "[STEER]\nLOCK=900\n";
    write_text(ini, original);
    app::Json no_shifter = cc::to_json(cc::default_controls());
    no_shifter.erase("shifter");
    app::Json bad_lock = cc::to_json(cc::default_controls());
    bad_lock["steer"]["lock"] = -5;
    app::Json short_gears = cc::to_json(cc::default_controls());
    short_gears["shifter"]["gears"].erase(0);
    // want holds the tail of the message; the loop adds the prefix the cases share. The duplicate
    // `lock` case is raw text because a JSON object built here keeps one value per key. That
    // record lacks other members too, yet the duplicate is what gets reported.
    struct Case {
        std::string args, want;
    } cases[] = {
        {"{}", "command controls_set missing required key controls"},
        {R"({"controls":5})", "invalid type: integer `5`, expected struct Controls"},
        {R"({"controls":)" + no_shifter.dump() + "}", "missing field `shifter`"},
        {R"({"controls":)" + bad_lock.dump() + "}", "invalid value: integer `-5`, expected u32"},
        {R"({"controls":)" + short_gears.dump() + "}", "invalid length 7, expected an array of length 8"},
        {R"({"controls":{"steer":{"lock":1,"lock":2}}})", "duplicate field `lock`"},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(show(h.call("controls_set", k.args)),
                  "error:invalid args `controls` for command `controls_set`: " + k.want);
    }
    EXPECT_EQ(read_text(ini), original);
    EXPECT_FALSE(fs::exists(app::edit_paths(h.state)->backups));

    // A folder where the file should be: the write fails with the file's path, nothing answered.
    fs::remove(ini);
    fs::create_directories(ini);
    auto a = h.call("controls_set", R"({"controls":)" + cc::to_json(cc::default_controls()).dump() + "}");
    ASSERT_TRUE(a && !*a);
    EXPECT_TRUE(a->error().starts_with("I/O error at ")) << a->error();
}

TEST(ControlsCommands, Presets) {
    Harness h;
    EXPECT_EQ(show(h.call("controls_presets")), "error:Set your Assetto Corsa folder first.");
    EXPECT_EQ(show(h.call("controls_apply", R"({"path":"/x.ini"})")),
              "error:Set your Assetto Corsa folder first.");
    EXPECT_EQ(show(h.call("controls_save_preset", R"({"name":"x"})")),
              "error:Set your Assetto Corsa folder first.");
    // Arguments are parsed before the game folder is looked at, so a path of the wrong type is
    // reported even with no folder set. The check has to stay ahead of set_game to show that.
    EXPECT_TRUE(show(h.call("controls_apply", R"({"path":5})"))
                    .starts_with("error:invalid args `path` for command `controls_apply`"));
    set_game(h);
    const fs::path ini = controls_ini();
    const fs::path dir = ini.parent_path() / "controllers";
    EXPECT_EQ(show(h.call("controls_presets")), "ok:[]");
    EXPECT_EQ(show(h.call("controls_save_preset", R"({"name":"  "})")), "error:Enter a preset name.");

    write_text(ini, "[STEER]\nLOCK=540\n[__LAUNCHER_MG]\nA=1\n");
    // The name is trimmed, then "/" and ":" become "_" while the space after the colon stays,
    // which gives the file name "My_Wheel_ 2.ini".
    EXPECT_EQ(show(h.call("controls_save_preset", R"({"name":" My/Wheel: 2 "})")), "ok:null");
    write_text(dir / "presets" / "a.ini", "[STEER]\nLOCK=1080\n");
    // Paths as JSON text (quoted, with the system's separators).
    auto json_path = [](const fs::path& p) { return nlohmann::json(vyre::testing::path_text(p)).dump(); };
    const std::string saved = json_path(dir / "savedsetups" / "My_Wheel_ 2.ini");
    // The listed name comes from the file name with "_" turned into a space, so the saved preset
    // shows with two spaces and not as typed. user is true for the file in savedsetups and false
    // for the one in presets.
    EXPECT_EQ(show(h.call("controls_presets")),
              R"(ok:[{"name":"My Wheel  2","path":)" + saved + R"(,"user":true},{"name":"a","path":)" +
                  json_path(dir / "presets" / "a.ini") + R"(,"user":false}])");

    // A readable ini, but outside the two preset folders, so it is refused.
    EXPECT_EQ(show(h.call("controls_apply", R"({"path":)" + json_path(ini) + "}")), "error:not a controls preset");
    EXPECT_EQ(read_text(ini), "[STEER]\nLOCK=540\n[__LAUNCHER_MG]\nA=1\n");
    EXPECT_EQ(show(h.call("controls_apply", R"({"path":)" + json_path(dir / "presets" / "a.ini") + "}")), "ok:null");
    auto got = h.call("controls_get");
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(got->value()["controls"]["steer"]["lock"], 1080);
    // Still the content from before the preset, although controls_get has run since with the
    // helpers on, as they are in a new Harness.
    EXPECT_EQ(read_text(app::edit_paths(h.state)->backups / "doc_controls.ini"),
              "[STEER]\nLOCK=540\n[__LAUNCHER_MG]\nA=1\n");
}

// Saving comes first: the value in memory, the app folder and the controls file stay as they are
// when settings.json cannot be written. The test makes the save fail, checks all three, then
// clears the obstacle and repeats the call.
TEST(ControlsCommands, AssistSetKeepsTheSwitchWhenItCannotBeSaved) {
    Harness h;
    const fs::path root = make_game();
    write_text(root / "dwrite.dll", "MZ");
    fs::create_directories(root / "extension");
    h.state.settings.with([&](app::Settings& s) { s.ac_root = root; });
    EXPECT_EQ(show(h.call("assist_info")), R"(ok:{"enabled":true,"supported":true})");

    // settings.json cannot be written: the old value stays, nothing is installed or added.
    const fs::path settings_file = app::app_data_dir().value() / "settings.json";
    // A directory under the file's name makes the write fail without touching permissions.
    fs::create_directories(settings_file);
    auto a = h.call("assist_set", R"({"enabled":false})");
    ASSERT_TRUE(a && !*a);
    EXPECT_NE(a->error().find(settings_file.string()), std::string::npos) << a->error();
    EXPECT_TRUE(h.state.settings.get().keyboard_assist);
    EXPECT_FALSE(fs::exists(root / "apps" / "lua" / "vyre_assist"));
    EXPECT_FALSE(fs::exists(controls_ini()));

    fs::remove(settings_file);
    EXPECT_EQ(show(h.call("assist_set", R"({"enabled":false})")), R"(ok:{"enabled":false,"supported":true})");
    EXPECT_FALSE(h.state.settings.get().keyboard_assist);
    // Switching the helpers off still installs the app and records the choice in the app's own
    // settings file.
    EXPECT_EQ(read_text(root / "apps" / "lua" / "vyre_assist" / "settings.json"), R"({"helpers":false})");
    // Off: no bindings are added.
    EXPECT_FALSE(fs::exists(controls_ini()));
}

TEST(ControlsCommands, DriveRefreshesTheAssistApp) {
    // Registers the features, so it has to run before the hook in drive_services is read.
    app::install_features();
    const auto& refresh = app::launch::drive_services().install_assist_app;
    ASSERT_TRUE(refresh);
    Harness h;
    const fs::path root = make_game();
    write_text(root / "dwrite.dll", "MZ");
    fs::create_directories(root / "extension");
    h.state.settings.with([&](app::Settings& s) { s.ac_root = root; });
    const auto edit = app::edit_paths(h.state);
    ASSERT_TRUE(edit);
    refresh(h.state, root, *edit);
    EXPECT_EQ(read_text(root / "apps" / "lua" / "vyre_assist" / "settings.json"), R"({"helpers":true})");
    EXPECT_NE(read_text(controls_ini()).find("[vyre.assist/Gear 7]"), std::string::npos);
}

// Bindings are optional in every record that has one: a client that sends an unbound pedal,
// steering or button without the member (as it may leave out any optional one) is not refused.
TEST(ControlsCommands, SetTakesRecordsWithoutBinding) {
    Harness h;
    set_game(h);
    const fs::path ini = controls_ini();
    // The clutch starts out bound to controller 0, axis 2. A record without a binding has to undo
    // that, so the -1 values below come from the write.
    write_text(ini, "; mine\r\n[CLUTCH]\r\nJOY=0\r\nAXLE=2\r\nMIN=-1\r\nMAX=1\r\n");
    // from and to are percentages of an axis range from -1 to 1: from 10 gives -1 + 2 * 0.10 =
    // -0.8 and to 90 gives -1 + 2 * 0.90 = 0.8. Key 90 is written in hex as 0x5A.
    struct Case {
        const char* label;
        const char* pointer;
        const char* record; // members in another order than the program writes them
        const char* section;
        const char* want; // JOY and AXLE (or KEY) of that section after the write
    } cases[] = {
        {"pedal", "/pedals/2", R"({"gamma":1.0,"to":90,"from":10,"invert":false,"id":"CLUTCH"})", "CLUTCH",
         "JOY=-1;AXLE=-1;MIN=-0.8;MAX=0.8"},
        {"steering", "/steer",
         R"({"lock":540,"gamma":1,"scale":100,"invert":false,"filter":0,"speed_sensitivity":0})", "STEER",
         "JOY=-1;AXLE=-1;LOCK=540"},
        {"button", "/buttons/0", R"({"key":90,"id":"GEARUP"})", "GEARUP", "JOY=-1;KEY=0x5A"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.label);
        app::Json c = cc::to_json(cc::default_controls());
        // Replaces the whole element, so the binding member is absent and not merely null.
        c[app::Json::json_pointer(k.pointer)] = app::Json::parse(k.record);
        ASSERT_EQ(show(h.call("controls_set", R"({"controls":)" + c.dump() + "}")), "ok:[]");
        const auto written = ac::core::read_ini(ini);
        ASSERT_TRUE(written);
        std::string got;
        // Builds the text in this fixed key order, which want must follow. A key is added if the
        // file has it and want names it: a missing key shows as a difference, while one that want
        // leaves out goes unchecked.
        for (const char* key : {"JOY", "AXLE", "MIN", "MAX", "LOCK", "KEY"})
            if (auto v = ac::core::ini_get(*written, k.section, key);
                v && std::string_view(k.want).find(std::string(key) + "=") != std::string_view::npos)
                got += (got.empty() ? "" : ";") + std::string(key) + "=" + *v;
        EXPECT_EQ(got, k.want);
    }
}
