#include "ac/core/controls/reader.hpp"
#include "ac/core/controls/writer.hpp"
#include "vyre/testing/temp_home.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace ac::core;
using namespace ac::core::controls;
using vyre::testing::make_temp_dir;
using vyre::testing::read_text;
using vyre::testing::write_text;

namespace {
DeviceRef dev(std::string name, std::optional<std::string> ig = std::nullopt,
              std::optional<std::string> pg = std::nullopt) {
    return DeviceRef{std::move(name), std::move(ig), std::move(pg)};
}

Button& button(Controls& c, std::string_view id) {
    for (auto& b : c.buttons)
        if (b.id == id)
            return b;
    throw std::runtime_error("no button " + std::string(id));
}

Pedal& pedal(Controls& c, std::string_view id) {
    for (auto& p : c.pedals)
        if (p.id == id)
            return p;
    throw std::runtime_error("no pedal " + std::string(id));
}

// The document as "[S]k=v;k=v|[T]..." (keys of one section only when `only` is given).
std::string flat(const IniDocument& doc, std::string_view only = {}) {
    std::string out;
    for (const auto& [name, section] : doc) {
        if (!only.empty() && name != only)
            continue;
        if (!out.empty())
            out += '|';
        out += "[" + name + "]";
        bool first = true;
        for (const auto& [k, v] : section) {
            out += (first ? "" : ";") + k + "=" + v;
            first = false;
        }
    }
    return out;
}

std::string applied(std::string_view text, const Controls& c, const std::vector<DeviceRef>& connected = {},
                    std::string_view only = {}) {
    IniDocument doc = parse_ini(text);
    apply_controls(doc, c, connected);
    return flat(doc, only);
}

EditPaths make_paths() {
    const fs::path base = make_temp_dir("edit");
    return {base / "game", base / "docs", base / "app" / "backups"};
}

const DeviceRef kA = dev("Wheel A", "{AAAA}", "{PA}");
const DeviceRef kB = dev("Pedals B", "{BBBB}", "{PB}");
} // namespace

TEST(ControlsWrite, SteeringClampsAndFloatTexts) {
    struct Case {
        std::uint32_t lock, scale;
        bool invert;
        double gamma;
        std::uint32_t filter;
        const char* want;
    } cases[] = {
        {10, 100, false, 0.1, 0, "LOCK=40;SCALE=1;STEER_GAMMA=0.2;STEER_FILTER=0"},
        {20000, 150, false, 50, 250, "LOCK=9000;SCALE=1;STEER_GAMMA=20;STEER_FILTER=1"},
        {900, 75, true, 2.35, 15, "LOCK=900;SCALE=-0.75;STEER_GAMMA=2.35;STEER_FILTER=0.15"},
        {900, 0, true, 1, 0, "LOCK=900;SCALE=0;STEER_GAMMA=1;STEER_FILTER=0"},
    };
    for (const auto& k : cases) {
        Controls c = default_controls();
        c.steer.lock = k.lock;
        c.steer.scale = k.scale;
        c.steer.invert = k.invert;
        c.steer.gamma = k.gamma;
        c.steer.filter = k.filter;
        c.steer.speed_sensitivity = 30;
        EXPECT_EQ(applied("", c, {}, "STEER"),
                  std::string("[STEER]JOY=-1;AXLE=-1;") + k.want + ";SPEED_SENSITIVITY=0.3");
    }
    // Scale 0 with inversion reads back without it.
    Controls c = default_controls();
    c.steer.scale = 0;
    c.steer.invert = true;
    IniDocument doc;
    apply_controls(doc, c, {});
    EXPECT_FALSE(controls_from_ini(doc, {}).steer.invert);

    // The lock override goes, the force-feedback keys stay in place.
    Controls l = default_controls();
    l.steer.lock = 720;
    EXPECT_EQ(applied("[STEER]\nFF_GAIN=0.8\n__CM_ORIGINAL_LOCK=540\nLOCK=900\n__CM_ORIGINAL_SCALE=-50\n", l,
                      {}, "STEER"),
              "[STEER]FF_GAIN=0.8;LOCK=720;JOY=-1;AXLE=-1;SCALE=1;STEER_GAMMA=1;STEER_FILTER=0;SPEED_"
              "SENSITIVITY=0");
}

TEST(ControlsWrite, PedalTravel) {
    struct Case {
        std::uint32_t from, to;
        bool invert;
        double gamma;
        const char* want;
    } cases[] = {
        {20, 90, false, 1, "MIN=-0.6;MAX=0.8;GAMMA=1"}, {10, 80, true, 1, "MIN=0.8;MAX=-0.6;GAMMA=1"},
        {60, 30, false, 1, "MIN=0.2;MAX=0.2;GAMMA=1"},  {150, 300, false, 0.1, "MIN=1;MAX=1;GAMMA=0.2"},
        {0, 100, false, 99, "MIN=-1;MAX=1;GAMMA=20"},
    };
    for (const auto& k : cases) {
        Controls c = default_controls();
        Pedal& p = pedal(c, "CLUTCH");
        p.from = k.from;
        p.to = k.to;
        p.invert = k.invert;
        p.gamma = k.gamma;
        EXPECT_EQ(applied("", c, {}, "CLUTCH"), std::string("[CLUTCH]JOY=-1;AXLE=-1;") + k.want);
    }
}

TEST(ControlsWrite, ButtonKeysPovAndUnboundButtons) {
    Controls c = default_controls();
    button(c, "GEARUP").key = 32;
    button(c, "GEARDN").key = 300;
    button(c, "GLANCELEFT").binding = ButtonBinding{kA, 7, std::pair<std::uint8_t, std::uint8_t>{2, 9}};
    const std::string out =
        applied("[ACTION_HORN]\nKEY=0x41\nJOY=0\nBUTTON=2\n__CM_POV=0\n__CM_POV_DIR=1\nKEY_MODIFICATOR=17\n"
                "[DRS]\nJOY=0\nBUTTON=-1\n",
                c, {kA});
    EXPECT_NE(out.find("[GEARUP]KEY=0x20;JOY=-1;BUTTON=-1"), std::string::npos) << out;
    EXPECT_NE(out.find("[GEARDN]KEY=0x12C;JOY=-1;BUTTON=-1"), std::string::npos) << out;
    // A POV binding: the button index is ignored, hat and direction unclamped.
    EXPECT_NE(out.find("[GLANCELEFT]JOY=0;BUTTON=-1;__CM_POV=2;__CM_POV_DIR=9"), std::string::npos) << out;
    // An existing section of an unbound action: key, controller and button cleared, POV keys gone.
    EXPECT_NE(out.find("[ACTION_HORN]KEY=-1;JOY=-1;BUTTON=-1;KEY_MODIFICATOR=17"), std::string::npos) << out;
    // An existing section without KEY gets none.
    EXPECT_NE(out.find("[DRS]JOY=-1;BUTTON=-1|"), std::string::npos) << out;
    // No section for an unbound action that had none.
    EXPECT_EQ(out.find("[GLANCERIGHT]"), std::string::npos) << out;
    // 0x12C is no key code when read back.
    IniDocument doc;
    apply_controls(doc, c, {});
    Controls back = controls_from_ini(doc, {});
    EXPECT_EQ(button(back, "GEARUP").key, 32u);
    EXPECT_FALSE(button(back, "GEARDN").key);
}

TEST(ControlsWrite, ControllerNumbering) {
    // A and B connected, a button on C that is not connected and has no GUIDs.
    Controls c = default_controls();
    button(c, "GEARUP").binding = ButtonBinding{dev("Box C"), 3, std::nullopt};
    EXPECT_EQ(
        applied("", c, {kA, kB}, "CONTROLLERS"),
        "[CONTROLLERS]CON0=Wheel A;__IGUID0={AAAA};PGUID0={PA};CON1=Pedals B;__IGUID1={BBBB};PGUID1={PB};"
        "CON2=Box C;PGUID2=0");
    EXPECT_NE(applied("", c, {kA, kB}).find("[GEARUP]JOY=2;BUTTON=3"), std::string::npos);

    // The steering's instance GUID matches B's in other letter case: B's number, no new entry.
    Controls s = default_controls();
    s.steer.binding = AxisBinding{dev("Old name", "{bbbb}", "{PB}"), 0};
    const std::string out = applied("", s, {kA, kB});
    EXPECT_NE(out.find("[STEER]JOY=1;AXLE=0"), std::string::npos) << out;
    EXPECT_EQ(out.find("CON2"), std::string::npos) << out;

    // Nothing connected, nothing bound: the old section goes (written empty, so left out).
    IniDocument doc = parse_ini("[CONTROLLERS]\nCON0=Gone\nPGUID0=0\n[STEER]\nJOY=0\n");
    apply_controls(doc, default_controls(), {});
    auto text = render_ini(doc);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("CONTROLLERS"), std::string::npos);
}

TEST(ControlsWrite, HandbrakeSharesItsSection) {
    // Unbound pedal, button 3 on the first connected controller.
    Controls c = default_controls();
    button(c, "HANDBRAKE").binding = ButtonBinding{kA, 3, std::nullopt};
    EXPECT_EQ(applied("", c, {kA}, "HANDBRAKE"), "[HANDBRAKE]JOY=0;BUTTON=3;AXLE=-1;MIN=-1;MAX=1;GAMMA=1");

    // Pedal on A, button on B: the button's binding goes; B is not listed unless connected.
    Controls d = default_controls();
    pedal(d, "HANDBRAKE").binding = AxisBinding{kA, 2};
    button(d, "HANDBRAKE").binding = ButtonBinding{kB, 5, std::nullopt};
    EXPECT_EQ(applied("", d, {}, "HANDBRAKE"), "[HANDBRAKE]JOY=0;AXLE=2;MIN=-1;MAX=1;GAMMA=1");
    EXPECT_EQ(applied("", d, {}, "CONTROLLERS"), "[CONTROLLERS]CON0=Wheel A;__IGUID0={AAAA};PGUID0={PA}");
    EXPECT_EQ(applied("[HANDBRAKE]\nJOY=1\nBUTTON=5\n", d, {}, "HANDBRAKE"),
              "[HANDBRAKE]JOY=0;BUTTON=-1;AXLE=2;MIN=-1;MAX=1;GAMMA=1");
    // The caller's value is not changed.
    EXPECT_TRUE(button(d, "HANDBRAKE").binding);
}

TEST(ControlsWrite, OtherSectionsKeepTheirController) {
    // The file numbered Wheel 0 and Box 1; now Box is connected first and Wheel is not connected.
    const std::string file =
        "[CONTROLLERS]\nCON0=Wheel A\n__IGUID0={AAAA}\nPGUID0={PA}\nCON1=Box\nPGUID1={PX}\n"
        "[__EXT_GEAR_UP]\nJOY=1\nBUTTON=7\n[NEXT_LAP]\nJOY=0\nBUTTON=2\n"
        "[__EXT_LOW_BEAM]\nJOY=5\nBUTTON=1\n[__EXT_HAZARDS]\nJOY=-1\nBUTTON=1\n"
        "[STEER]\nJOY=0\nAXLE=0\n";
    const DeviceRef box = dev("Box", "{XXXX}", "{PX}");
    Controls c = controls_from_ini(parse_ini(file), {box});
    ASSERT_TRUE(c.steer.binding);
    const std::string out = applied(file, c, {box});
    EXPECT_NE(
        out.find(
            "[CONTROLLERS]CON0=Box;__IGUID0={XXXX};PGUID0={PX};CON1=Wheel A;__IGUID1={AAAA};PGUID1={PA}|"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("[__EXT_GEAR_UP]JOY=0;BUTTON=7|"), std::string::npos) << out;
    EXPECT_NE(out.find("[NEXT_LAP]JOY=1;BUTTON=2|"), std::string::npos) << out;
    // A JOY that names nothing, or none, stays as it is.
    EXPECT_NE(out.find("[__EXT_LOW_BEAM]JOY=5;BUTTON=1|"), std::string::npos) << out;
    EXPECT_NE(out.find("[__EXT_HAZARDS]JOY=-1;BUTTON=1|"), std::string::npos) << out;
    EXPECT_NE(out.find("[STEER]JOY=1;AXLE=0"), std::string::npos) << out;

    // A controller only the other sections use is kept in the list.
    const std::string only_ext = "[CONTROLLERS]\nCON0=Wheel A\nCON1=Box\n[__EXT_GEAR_UP]\nJOY=1\nBUTTON=7\n";
    const std::string out2 = applied(only_ext, default_controls(), {});
    EXPECT_NE(out2.find("[CONTROLLERS]CON0=Box;PGUID0=0|[__EXT_GEAR_UP]JOY=0;BUTTON=7"), std::string::npos)
        << out2;
}

TEST(ControlsWrite, MissingFileSectionOrderAndMarker) {
    const EditPaths p = make_paths();
    Controls c = default_controls();
    button(c, "GEARUP").binding = ButtonBinding{kA, 1, std::nullopt};
    button(c, "HANDBRAKE").key = 0x20;
    button(c, "vyre.assist/Gear 1").key = 0x31;
    ASSERT_TRUE(write_controls(p, c, {}));
    auto doc = read_ini(controls_ini_path(p.docs));
    ASSERT_TRUE(doc);
    std::string names;
    for (const auto& [name, s] : *doc)
        names += name + ",";
    EXPECT_EQ(names, "CONTROLLERS,STEER,GEARUP,HANDBRAKE,vyre.assist/Gear 1,THROTTLE,BRAKES,CLUTCH,SHIFTER,"
                     "__LAUNCHER_VIZIDO,");
    EXPECT_EQ(flat(*doc, "__LAUNCHER_VIZIDO"), "[__LAUNCHER_VIZIDO]PRESET_CHANGED=1");
    EXPECT_EQ(flat(*doc, "SHIFTER"), "[SHIFTER]ACTIVE=0;JOY=-1;GEAR_1=-1;GEAR_2=-1;GEAR_3=-1;GEAR_4=-1;GEAR_"
                                     "5=-1;GEAR_6=-1;GEAR_7=-1;GEAR_R=-1");
    EXPECT_TRUE(fs::exists(p.backups / "doc_controls.ini.absent"));
    EXPECT_EQ(read_text(p.backups / "doc_controls.ini.absent"), "");
    EXPECT_FALSE(fs::exists(p.backups / "doc_controls.ini"));
    EXPECT_EQ(controls_from_ini(*doc, {}).buttons, c.buttons);
}

TEST(ControlsWrite, MarkersBackupAndFailures) {
    const EditPaths p = make_paths();
    const fs::path ini = controls_ini_path(p.docs);
    write_text(ini, "[__LAUNCHER_MG]\nX=1\n[__LAUNCHER_VIZIDO]\nPRESET_NAME=Drift\n");
    ASSERT_TRUE(write_controls(p, default_controls(), {}));
    auto doc = read_ini(ini);
    ASSERT_TRUE(doc);
    EXPECT_FALSE(ini_section(*doc, "__LAUNCHER_MG"));
    EXPECT_EQ(flat(*doc, "__LAUNCHER_VIZIDO"), "[__LAUNCHER_VIZIDO]PRESET_NAME=Drift;PRESET_CHANGED=1");
    // The first backup is the file as it was and is never replaced.
    EXPECT_EQ(read_text(p.backups / "doc_controls.ini"),
              "[__LAUNCHER_MG]\nX=1\n[__LAUNCHER_VIZIDO]\nPRESET_NAME=Drift\n");
    ASSERT_TRUE(write_controls(p, default_controls(), {}));
    EXPECT_EQ(read_text(p.backups / "doc_controls.ini"),
              "[__LAUNCHER_MG]\nX=1\n[__LAUNCHER_VIZIDO]\nPRESET_NAME=Drift\n");

    // A folder where the file should be: the read fails, nothing is written.
    const EditPaths q = make_paths();
    fs::create_directories(controls_ini_path(q.docs));
    auto r = write_controls(q, default_controls(), {});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("I/O error at "), std::string::npos);
    EXPECT_TRUE(fs::is_directory(controls_ini_path(q.docs)));

    // The backups folder cannot be made: nothing is read or written.
    const EditPaths b = make_paths();
    write_text(b.backups, "not a folder");
    write_text(controls_ini_path(b.docs), "[STEER]\nLOCK=900\n");
    ASSERT_FALSE(write_controls(b, default_controls(), {}));
    EXPECT_EQ(read_text(controls_ini_path(b.docs)), "[STEER]\nLOCK=900\n");
}

// A real file, read and written back without change to the model: only the modelled keys,
// CONTROLLERS, PRESET_CHANGED and the removed keys differ, and every binding stays on its
// controller.
TEST(ControlsWrite, RealisticFileRoundTrip) {
    const EditPaths p = make_paths();
    const fs::path ini = controls_ini_path(p.docs);
    const std::string original = read_text(fs::path(VYRE_TEST_DATA) / "controls" / "realistic.ini");
    write_text(ini, original);
    // The button box and the wheel are connected (in that order); the shifter is not.
    const std::vector<DeviceRef> connected{dev("Button Box \u00DC", "{B0B0B0B0-D5A0-11CF-8001-444553540000}",
                                               "{00060F0D-0000-0000-0000-504944564944}"),
                                           dev("Logitech G HUB G923 Racing Wheel for PlayStation and PC",
                                               "{6f1d2b60-d5a0-11cf-bfc7-444553540000}",
                                               "{C266046D-0000-0000-0000-504944564944}")};
    const Controls c = read_controls(p.docs, connected);
    EXPECT_EQ(c.steer.lock, 540u);
    ASSERT_TRUE(write_controls(p, c, connected));
    EXPECT_EQ(read_text(p.backups / "doc_controls.ini"), original);

    auto written = read_ini(ini);
    auto golden = read_ini(fs::path(VYRE_TEST_DATA) / "controls" / "realistic_written.ini");
    ASSERT_TRUE(written && golden);
    EXPECT_EQ(flat(*written), flat(*golden));
    // Byte for byte: comments, blank lines, line ends and the file's encoding are kept.
    EXPECT_EQ(read_text(ini), read_text(fs::path(VYRE_TEST_DATA) / "controls" / "realistic_written.ini"));
    // Read again, the model is the same.
    EXPECT_EQ(read_controls(p.docs, connected), c);
}

// A shipped preset stores the lock negated and a hand-trimmed clutch with full precision: read as
// the player means them, and written back exactly as they were while the player leaves them alone.
TEST(ControlsWrite, UntouchedValuesKeepTheFileText) {
    const std::string preset = read_text(fs::path(VYRE_TEST_DATA) / "controls" / "gamepad_preset.ini");
    const std::string clutch_max = "MAX=-0.609399557488365    ; bites at about 80 %\r\n";
    ASSERT_NE(preset.find("LOCK=-365\r\n"), std::string::npos);
    ASSERT_NE(preset.find(clutch_max), std::string::npos);
    const Controls read = controls_from_ini(parse_ini(preset), {});
    EXPECT_EQ(read.steer.lock, 365u);
    EXPECT_EQ(read.pedals[2].id, "CLUTCH");
    EXPECT_TRUE(read.pedals[2].invert);
    EXPECT_EQ(read.pedals[2].from, 0u);
    EXPECT_EQ(read.pedals[2].to, 81u);

    struct Case {
        const char* label;
        void (*edit)(Controls&);
        const char* steer; // the modelled keys of STEER
        const char* clutch;
    } cases[] = {
        {"nothing changed", [](Controls&) {},
         "LOCK=-365;SCALE=1;STEER_GAMMA=1;STEER_FILTER=0;SPEED_SENSITIVITY=0",
         "MIN=1;MAX=-0.609399557488365;GAMMA=1"},
        {"another button bound: the tuning stays as written",
         [](Controls& c) { button(c, "GEARDN").key = 0x5A; },
         "LOCK=-365;SCALE=1;STEER_GAMMA=1;STEER_FILTER=0;SPEED_SENSITIVITY=0",
         "MIN=1;MAX=-0.609399557488365;GAMMA=1"},
        {"lock changed", [](Controls& c) { c.steer.lock = 540; },
         "LOCK=540;SCALE=1;STEER_GAMMA=1;STEER_FILTER=0;SPEED_SENSITIVITY=0",
         "MIN=1;MAX=-0.609399557488365;GAMMA=1"},
        {"clutch travel changed, its gamma not", [](Controls& c) { pedal(c, "CLUTCH").to = 90; },
         "LOCK=-365;SCALE=1;STEER_GAMMA=1;STEER_FILTER=0;SPEED_SENSITIVITY=0", "MIN=1;MAX=-0.8;GAMMA=1"},
        {"clutch no longer inverted", [](Controls& c) { pedal(c, "CLUTCH").invert = false; },
         "LOCK=-365;SCALE=1;STEER_GAMMA=1;STEER_FILTER=0;SPEED_SENSITIVITY=0", "MIN=-1;MAX=0.62;GAMMA=1"},
        {"steering inverted and smoothed",
         [](Controls& c) {
             c.steer.invert = true;
             c.steer.filter = 15;
         },
         "LOCK=-365;SCALE=-1;STEER_GAMMA=1;STEER_FILTER=0.15;SPEED_SENSITIVITY=0",
         "MIN=1;MAX=-0.609399557488365;GAMMA=1"},
    };
    auto keys = [](const IniDocument& doc, std::string_view section,
                   std::initializer_list<const char*> names) {
        std::string out;
        for (const char* k : names)
            out += (out.empty() ? "" : ";") + std::string(k) + "=" + ini_get(doc, section, k).value_or("?");
        return out;
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.label);
        const EditPaths p = make_paths();
        const fs::path ini = controls_ini_path(p.docs);
        write_text(ini, preset);
        Controls c = read_controls(p.docs, {});
        k.edit(c);
        ASSERT_TRUE(write_controls(p, c, {}));
        const std::string text = read_text(ini);
        const IniDocument doc = parse_ini(text);
        EXPECT_EQ(keys(doc, "STEER", {"LOCK", "SCALE", "STEER_GAMMA", "STEER_FILTER", "SPEED_SENSITIVITY"}),
                  k.steer);
        EXPECT_EQ(keys(doc, "CLUTCH", {"MIN", "MAX", "GAMMA"}), k.clutch);
        // A kept value keeps its whole line, note and line end included.
        if (std::string_view(k.clutch).find("0.6093") != std::string_view::npos) {
            EXPECT_NE(text.find(clutch_max), std::string::npos);
        }
        // What was written reads back as what was saved.
        EXPECT_EQ(read_controls(p.docs, {}), c);
    }
}
