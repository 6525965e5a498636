// The controls commands as the front end meets them, through `vyre-devhost invoke` in this test's
// private home: one process per call, the game folder and the controls file kept between them.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <ac/core/controls/json.hpp>
#include <ac/core/controls/reader.hpp>
#include <ac/core/root.hpp>

#include "vyre/testing/temp_home.hpp"
#include "vyre_test_paths_extra.hpp"

namespace {
namespace fs = std::filesystem;
namespace cc = ac::core::controls;
using vyre::testing::make_temp_dir;
using vyre::testing::read_text;
using vyre::testing::write_text;

std::string invoke(const std::string& name, const std::string& args = "") {
    std::string cmd = std::string(VYRE_DEVHOST_EXE) + " invoke " + name;
    if (!args.empty()) cmd += " '" + args + "'";
    cmd += " </dev/null 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << cmd;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

} // namespace

TEST(ControlsDevhost, GetSetRefuseAndConflicts) {
    const fs::path ini = cc::controls_ini_path(ac::core::ac_documents_dir().value());
    EXPECT_EQ(invoke("controls_conflicts"), R"({"ok":[]})");
    EXPECT_EQ(invoke("controls_get"), R"({"error":"Set your Assetto Corsa folder first."})");

    const fs::path game = make_temp_dir("assettocorsa");
    fs::create_directories(game / "apps");
    fs::create_directories(game / "content" / "cars");
    write_text(game / "acs.exe", "");
    ASSERT_EQ(invoke("set_root", R"({"path":")" + game.string() + R"("})"), R"({"ok":null})");

    // Defaults without a file, and no file made.
    const std::string defaults = cc::to_json(cc::default_controls()).dump();
    EXPECT_EQ(invoke("controls_get"), R"({"ok":{"controls":)" + defaults + R"(,"devices":[],"conflicts":[]}})");
    EXPECT_FALSE(fs::exists(ini));

    // A round trip: the player's file is backed up once, the change reads back.
    const std::string original = "\xEF\xBB\xBF; mine\r\n[GEARUP]\r\nKEY=0x41\r\n[HANDBRAKE]\r\nKEY=0x41\r\n";
    write_text(ini, original);
    cc::Controls c = cc::default_controls();
    c.steer.lock = 1080;
    c.buttons[0].key = 0x41;  // GEARUP
    c.buttons[25].key = 0x41; // the assist's handbrake
    const std::string set = invoke("controls_set", R"({"controls":)" + cc::to_json(c).dump() + "}");
    EXPECT_EQ(set, R"j({"ok":[{"input":"A","actions":["GEARUP","vyre.assist/Handbrake"],"labels":["Shift up","Handbrake (Vyre Assist)"]}]})j");
    EXPECT_EQ(read_text(vyre::testing::current_home().appdata() / "com.vyre.ridiradaduvode" / "backups" / "doc_controls.ini"),
              original);
    const std::string got = invoke("controls_get");
    EXPECT_NE(got.find(R"("lock":1080)"), std::string::npos) << got;
    EXPECT_EQ(invoke("controls_conflicts"), set);

    // A refused record leaves the file as it was, byte for byte.
    const std::string before = read_text(ini);
    cc::Controls bad = c;
    auto j = cc::to_json(bad);
    j["pedals"][0]["from"] = 50.5;
    EXPECT_EQ(invoke("controls_set", R"({"controls":)" + j.dump() + "}"),
              R"({"error":"invalid args `controls` for command `controls_set`: invalid type: floating point `50.5`, expected u32"})");
    EXPECT_EQ(read_text(ini), before);
}
