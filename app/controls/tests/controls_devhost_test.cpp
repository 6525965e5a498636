// The controls commands as the front end meets them, through `vyre-devhost invoke` in this test's
// private home: one process per call, the game folder and the controls file kept between them.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <ac/core/controls/assist.hpp>
#include <ac/core/controls/json.hpp>
#include <ac/core/controls/reader.hpp>
#include <ac/core/ini.hpp>
#include <ac/core/root.hpp>

#include "app/testing/child_process.hpp"
#include "vyre/testing/temp_home.hpp"
#include "vyre/tools/fake_game.hpp"
#include "vyre_test_paths_extra.hpp"

namespace {
namespace fs = std::filesystem;
namespace cc = ac::core::controls;
using vyre::testing::make_temp_dir;
using vyre::testing::read_text;
using vyre::testing::write_text;

#ifdef _WIN32
// The tool's controls file is in the Documents known folder, which only the test process itself can
// point at the test's home (through its private registry).
constexpr const char* kChildDocuments =
    "the tool would write the controls file in the real Documents folder: a child process cannot be "
    "pointed at the test's home";
#endif

// {"path": <the folder>} as JSON text.
std::string path_args(const fs::path& p) { return nlohmann::json{{"path", vyre::testing::path_text(p)}}.dump(); }

std::string invoke(const std::string& name, const std::string& args = "") {
    std::vector<std::string> argv{"invoke", name};
    if (!args.empty()) argv.push_back(args);
    auto r = app::testing::run_program(VYRE_DEVHOST_EXE, argv);
    EXPECT_EQ(r.code, 0) << name << " " << args;
    std::string out = std::move(r.out);
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

} // namespace

TEST(ControlsDevhost, GetSetRefuseAndConflicts) {
#ifdef _WIN32
    GTEST_SKIP() << kChildDocuments;
#endif
    const fs::path ini = cc::controls_ini_path(ac::core::ac_documents_dir().value());
    EXPECT_EQ(invoke("controls_conflicts"), R"({"ok":[]})");
    EXPECT_EQ(invoke("controls_get"), R"({"error":"Set your Assetto Corsa folder first."})");

    const fs::path game = make_temp_dir("assettocorsa");
    fs::create_directories(game / "apps");
    fs::create_directories(game / "content" / "cars");
    write_text(game / "acs.exe", "");
    ASSERT_EQ(invoke("set_root", path_args(game)), R"({"ok":null})");
    // Without the keyboard helpers, reading the controls changes no file.
    ASSERT_EQ(invoke("assist_set", R"({"enabled":false})"), R"({"ok":{"enabled":false,"supported":false}})");

    // Defaults without a file, and no file made.
    const std::string defaults = cc::to_json(cc::default_controls()).dump();
    EXPECT_EQ(invoke("controls_get"),
              R"({"ok":{"controls":)" + defaults + R"(,"devices":[],"conflicts":[]}})");
    EXPECT_FALSE(fs::exists(ini));

    // A round trip: the player's file is backed up once, the change reads back.
    const std::string original = "\xEF\xBB\xBF; mine\r\n[GEARUP]\r\nKEY=0x41\r\n[HANDBRAKE]\r\nKEY=0x41\r\n";
    write_text(ini, original);
    cc::Controls c = cc::default_controls();
    c.steer.lock = 1080;
    c.buttons[0].key = 0x41;  // GEARUP
    c.buttons[25].key = 0x41; // the assist's handbrake
    const std::string set = invoke("controls_set", R"({"controls":)" + cc::to_json(c).dump() + "}");
    EXPECT_EQ(
        set,
        R"j({"ok":[{"input":"A","actions":["GEARUP","vyre.assist/Handbrake"],"labels":["Shift up","Handbrake (Vyre Assist)"]}]})j");
    EXPECT_EQ(read_text(vyre::testing::current_home().appdata() / "com.vyre.ridiradaduvode" / "backups" /
                        "doc_controls.ini"),
              original);
    const std::string got = invoke("controls_get");
    EXPECT_NE(got.find(R"("lock":1080)"), std::string::npos) << got;
    EXPECT_EQ(invoke("controls_conflicts"), set);

    // A refused record leaves the file as it was, byte for byte.
    const std::string before = read_text(ini);
    cc::Controls bad = c;
    auto j = cc::to_json(bad);
    j["pedals"][0]["from"] = 50.5;
    EXPECT_EQ(
        invoke("controls_set", R"({"controls":)" + j.dump() + "}"),
        R"({"error":"invalid args `controls` for command `controls_set`: invalid type: floating point `50.5`, expected u32"})");
    EXPECT_EQ(read_text(ini), before);
}

// The keyboard-assist app: installed at start-up into a game folder with the patch, refreshed by
// assist_set, its keys in the answer of controls_get.
TEST(ControlsDevhost, AssistApp) {
#ifdef _WIN32
    GTEST_SKIP() << kChildDocuments;
#endif
    const fs::path ini = cc::controls_ini_path(ac::core::ac_documents_dir().value());
    const fs::path plain = make_temp_dir("plain") / "ac";
    vyre::tools::FakeGameOptions small;
    small.cars = 1;
    small.tracks = 1;
    small.images = false;
    ASSERT_TRUE(vyre::tools::make_fake_game(plain, small));
    ASSERT_EQ(invoke("set_root", path_args(plain)), R"({"ok":null})");
    EXPECT_EQ(invoke("assist_info"), R"({"ok":{"enabled":true,"supported":false}})");
    // Without the patch: the setting is kept, nothing installed, the bindings still added.
    EXPECT_EQ(invoke("assist_set", R"({"enabled":true})"), R"({"ok":{"enabled":true,"supported":false}})");
    EXPECT_FALSE(fs::exists(plain / "apps" / "lua" / "vyre_assist"));
    EXPECT_EQ(ac::core::ini_get(ac::core::read_ini(ini).value(), "vyre.assist/Neutral", "KEY"), "0x30");

    const fs::path patched = make_temp_dir("patched") / "ac";
    vyre::tools::FakeGameOptions with_csp = small;
    with_csp.csp = true;
    ASSERT_TRUE(vyre::tools::make_fake_game(patched, with_csp));
    ASSERT_EQ(invoke("set_root", path_args(patched)), R"({"ok":null})");
    // Every run of the tool starts like the program: the app is installed at start-up.
    EXPECT_EQ(invoke("assist_info"), R"({"ok":{"enabled":true,"supported":true}})");
    const fs::path app = cc::assist_app_dir(patched);
    EXPECT_EQ(read_text(app / "manifest.ini"), cc::assist_manifest());
    EXPECT_EQ(read_text(app / "settings.json"), R"({"helpers":true})");

    EXPECT_EQ(invoke("assist_set", R"({"enabled":false})"), R"({"ok":{"enabled":false,"supported":true}})");
    EXPECT_EQ(read_text(app / "settings.json"), R"({"helpers":false})");
    EXPECT_TRUE(fs::exists(app / "vyre_assist.lua"));
    // The bindings stay.
    EXPECT_NE(read_text(ini).find("[vyre.assist/Handbrake]"), std::string::npos);

    EXPECT_EQ(invoke("assist_set", R"({"enabled":true})"), R"({"ok":{"enabled":true,"supported":true}})");
    fs::remove(ini);
    const std::string got = invoke("controls_get");
    EXPECT_NE(got.find(R"({"id":"vyre.assist/Gear 1","binding":null,"key":49})"), std::string::npos) << got;
    EXPECT_EQ(
        invoke("assist_set", R"({"enabled":"yes"})"),
        R"({"error":"invalid args `enabled` for command `assist_set`: invalid type: string \"yes\", expected a boolean"})");
}

TEST(ControlsDevhost, ScriptedControllersFromTheNamedFile) {
    const fs::path game = make_temp_dir("assettocorsa");
    fs::create_directories(game / "apps");
    fs::create_directories(game / "content" / "cars");
    write_text(game / "acs.exe", "");
    ASSERT_EQ(invoke("set_root", path_args(game)), R"({"ok":null})");
    const fs::path script = make_temp_dir("controllers") / "controllers.json";
    vyre::testing::set_env("VYRE_FAKE_CONTROLLERS", script);
    // No file yet: no controllers.
    EXPECT_NE(invoke("controls_get").find(R"("devices":[])"), std::string::npos);
    write_text(script, R"({"open_error": null, "devices": [
        {"name": "Wheel", "product_name": "G29", "instance_guid": "AAAA0000-0000-0000-0000-000000000001",
         "product_guid": "C24F046D-0000-0000-0000-504944564944",
         "axes": [true, true, true, false, false, false, false, false], "buttons": 24, "povs": 1,
         "create_fails": false, "read_fails": false, "state": {"axes": [], "buttons": [], "povs": []}}]})");
    const std::string got = invoke("controls_get");
    EXPECT_NE(got.find(R"("devices":[{"index":0,"name":"Wheel","product_name":"G29")"), std::string::npos)
        << got;
    vyre::testing::unset_env("VYRE_FAKE_CONTROLLERS");
}
