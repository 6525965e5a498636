/*
 * Checks which actions in a controls.ini text are reported as sharing one input. The table test
 * parses each text, runs binding_conflicts and reduces each conflict to a short string, so a row
 * compares inputs, actions and their order in one go. The second test covers what that string
 * leaves out: the labels, the JSON form, and reading from a docs folder, where a missing or
 * unreadable file means an empty list rather than an error.
 */
#include "ac/core/controls/conflicts.hpp"
#include "ac/core/controls/reader.hpp"
#include "vyre/testing/temp_home.hpp"

#include <gtest/gtest.h>

using namespace ac::core;
using namespace ac::core::controls;

namespace {
// Each conflict as "input: id,id".
std::vector<std::string> brief(std::string_view text) {
    std::vector<std::string> out;
    for (const auto& c : binding_conflicts(parse_ini(text))) {
        // The first action gets a space before it and later ones a comma, so two actions give
        // "Space: HANDBRAKE,vyre.assist/Handbrake".
        std::string s = c.input + ":";
        for (std::size_t i = 0; i < c.actions.size(); ++i)
            s += (i ? "," : " ") + c.actions[i];
        out.push_back(s);
    }
    return out;
}
using V = std::vector<std::string>;
} // namespace

// Texts without INPUT_METHOD behave like wheel mode here: controller buttons are compared and the
// [KEYBOARD] driving keys are left out. ABS stands for Ctrl plus its key even without
// KEY_MODIFICATOR, so ABS on 0x41 is Ctrl+A and does not meet GEARUP on plain A.
TEST(ControlsConflicts, Cases) {
    struct Case {
        const char* name;
        // KEY_MODIFICATOR is read as a comma list in which order, repeats and empty pieces do not
        // matter: "17, 16,17" and "+16,,17,-,+" both give Shift+Ctrl. The values 91 and -17 add no
        // modifier, so the actions in that row meet on plain F5.
        const char* file;
        // Order is part of the expectation. In the last row the file lists A1 and A2 first, yet
        // the keys come out before the controller inputs, and those go by device and button: JOY=0
        // with buttons 3 and 9, then JOY=1 with button 2. Shown button numbers are one higher than
        // in the file.
        V want;
    } cases[] = {
        {"handbrake and assist key",
         "[HANDBRAKE]\nKEY=0x20\n[vyre.assist/Handbrake]\nKEY=0x20\n",
         {"Space: HANDBRAKE,vyre.assist/Handbrake"}},
        {"driving and replay contexts", "[GEARUP]\nKEY=0x52\n[REV]\nKEY=0x52\n", {}},
        {"replay after driving",
         "[REV]\nKEY=0x52\n[FFWD]\nKEY=0x52\n[GEARUP]\nKEY=0x51\n[GEARDN]\nKEY=0x51\n",
         {"Q: GEARUP,GEARDN", "Ctrl+R: REV,FFWD"}},
        {"free camera and claim contexts",
         "[__EXT_FREECAM_UP]\nKEY=0x57\n[__EXT_FREECAMERA]\nKEY=0x57\n[ACTION_CLAIM]\nKEY=0x57\n[GEARUP]"
         "\nKEY=0x57\n",
         {"W: __EXT_FREECAM_UP,__EXT_FREECAMERA"}},
        {"polls",
         "[__CM_ONLINE_POLL_NO]\nKEY=0x4E\n[__CM_DISCORD_REQUEST_DENY]\nKEY=0x4E\nKEY_MODIFICATOR=17\n",
         {"Ctrl+N: __CM_ONLINE_POLL_NO,__CM_DISCORD_REQUEST_DENY"}},
        {"A against Ctrl+A", "[GEARUP]\nKEY=0x41\n[ABS]\nKEY=0x41\n", {}},
        {"Ctrl rule and modificator",
         "[ABS]\nKEY=0x41\nKEY_MODIFICATOR=17\n[IDEAL_LINE]\nKEY=0x41\n",
         {"Ctrl+A: ABS,IDEAL_LINE"}},
        {"modifier pieces",
         "[GEARUP]\nKEY=0x74\nKEY_MODIFICATOR=17, 16,17\n[GEARDN]\nKEY=0x74\nKEY_MODIFICATOR=+16,,17,-,+\n",
         {"Shift+Ctrl+F5: GEARUP,GEARDN"}},
        {"ignored modifiers",
         "[GEARUP]\nKEY=0x74\nKEY_MODIFICATOR=91\n[GEARDN]\nKEY=0x74\nKEY_MODIFICATOR=-17\n",
         {"F5: GEARUP,GEARDN"}},
        {"no key codes",
         "[GEARUP]\nKEY=0\n[GEARDN]\nKEY=0\n[DRS]\nKEY=-1\n[KERS]\nKEY=-1\n[TCUP]\nKEY=0x100\n[TCDN]\nKEY="
         "0x100\n",
         {}},
        {"x360 compares keys only",
         "[HEADER]\nINPUT_METHOD=x360\n[GEARUP]\nJOY=0\nBUTTON=3\nKEY=0x45\n[GEARDN]\nJOY=0\nBUTTON=3\nKEY="
         "0x45\n",
         {"E: GEARUP,GEARDN"}},
        {"keyboard in lower case",
         "[HEADER]\nINPUT_METHOD=keyboard\n[GEARUP]\nJOY=0\nBUTTON=3\n[GEARDN]\nJOY=0\nBUTTON=3\n",
         {}},
        {"wheel in lower case",
         "[HEADER]\nINPUT_METHOD= wheel \n[GEARUP]\nJOY=0\nBUTTON=3\n[GEARDN]\nJOY=0\nBUTTON=3\n",
         {"Controller 1 \u00B7 Button 4: GEARUP,GEARDN"}},
        {"button modificator",
         "[GEARUP]\nJOY=0\nBUTTON=3\nBUTTON_MODIFICATOR=1\n[GEARDN]\nJOY=0\nBUTTON=3\n",
         {}},
        {"pov wins over button",
         "[GEARUP]\nJOY=0\n__CM_POV=0\nBUTTON=5\n[GEARDN]\nJOY=0\nBUTTON=5\n[DRS]\nJOY=0\n__CM_POV=0\n",
         {"Controller 1 \u00B7 D-pad up: GEARUP,DRS"}},
        {"negative JOY", "[GEARUP]\nJOY=-1\nBUTTON=5\n[GEARDN]\nJOY=-1\nBUTTON=5\n", {}},
        {"axes",
         "[STEER]\nJOY=0\nAXLE=0\n[THROTTLE]\nJOY=0\nAXLE=0\n[FF_TWEAKS]\nJOY=0\nAXLE=0\n",
         {"Controller 1 \u00B7 Axis X: STEER,THROTTLE"}},
        {"shifter gear and button",
         "[SHIFTER]\nACTIVE=1\nJOY=1\nGEAR_1=4\n[GEARUP]\nJOY=1\nBUTTON=4\n",
         {"Controller 2 \u00B7 Button 5: SHIFTER:GEAR_1,GEARUP"}},
        {"button then shifter",
         "[GEARUP]\nJOY=1\nBUTTON=4\n[SHIFTER]\nACTIVE=1\nJOY=1\nGEAR_1=4\nGEAR_R=4\n",
         {"Controller 2 \u00B7 Button 5: GEARUP,SHIFTER:GEAR_1,SHIFTER:GEAR_R"}},
        {"shifter off", "[SHIFTER]\nACTIVE=0\nJOY=1\nGEAR_1=4\n[GEARUP]\nJOY=1\nBUTTON=4\n", {}},
        {"shifter under x360",
         "[HEADER]\nINPUT_METHOD=X360\n[SHIFTER]\nACTIVE=1\nJOY=1\nGEAR_1=4\n[GEARUP]\nJOY=1\nBUTTON=4\n",
         {}},
        {"keyboard driving keys",
         "[HEADER]\nINPUT_METHOD=KEYBOARD\n[KEYBOARD]\nGAS=0x57\nBRAKE=0x53\n[GEARUP]\nKEY=0x57\n",
         {"W: KEYBOARD:GAS,GEARUP"}},
        {"keyboard keys under wheel", "[KEYBOARD]\nGAS=0x57\n[GEARUP]\nKEY=0x57\n", {}},
        {"result order",
         "[CONTROLLERS]\nCON0=Wheel\n[A1]\nJOY=1\nBUTTON=2\n[A2]\nJOY=1\nBUTTON=2\n[B1]\nJOY=0\nBUTTON=9\n["
         "B2]\nJOY=0\nBUTTON=9\n"
         "[C1]\nJOY=0\nBUTTON=3\n[C2]\nJOY=0\nBUTTON=3\n[D1]\nKEY=0x5A\n[D2]\nKEY=0x5A\n[E1]\nKEY=0x41\nKEY_"
         "MODIFICATOR=16\n"
         "[E2]\nKEY=0x41\nKEY_MODIFICATOR=16\n[F1]\nKEY=0x41\n[F2]\nKEY=0x41\n",
         {"A: F1,F2", "Shift+A: E1,E2", "Z: D1,D2", "Wheel \u00B7 Button 4: C1,C2",
          "Wheel \u00B7 Button 10: B1,B2", "Controller 2 \u00B7 Button 3: A1,A2"}},
    };
    for (const auto& k : cases)
        EXPECT_EQ(brief(k.file), k.want) << k.name;
}

TEST(ControlsConflicts, LabelsJsonAndFile) {
    auto list = binding_conflicts(parse_ini("[HANDBRAKE]\nKEY=0x20\n[vyre.assist/Handbrake]\nKEY=0x20\n"));
    ASSERT_EQ(list.size(), 1u);
    // Both actions would read "Handbrake"; the suffix that comes from the vyre.assist prefix keeps
    // them apart.
    EXPECT_EQ(
        dump_json(to_json(list)),
        R"j([{"input":"Space","actions":["HANDBRAKE","vyre.assist/Handbrake"],"labels":["Handbrake","Handbrake (Vyre Assist)"]}])j");

    const auto docs = vyre::testing::make_temp_dir("docs");
    EXPECT_TRUE(find_binding_conflicts(docs).empty());
    // The byte order mark, the CRLF ends and the trailing comment must not hide the clash, and
    // 0x41 and decimal 65 have to be read as the same key.
    vyre::testing::write_text(controls_ini_path(docs),
                              "\xEF\xBB\xBF[GEARUP]\r\nKEY=0x41\r\n[GEARDN]\r\nKEY=65 ; A\r\n");
    ASSERT_EQ(find_binding_conflicts(docs).size(), 1u);
    // The file has to go first, since a folder cannot be made at a path that a file holds. The
    // folder in its place then makes the read fail.
    std::filesystem::remove(controls_ini_path(docs));
    std::filesystem::create_directory(controls_ini_path(docs));
    EXPECT_TRUE(find_binding_conflicts(docs).empty());
}
