/*
 * Checks how controls settings in INI text become a Controls value, mostly by feeding small
 * hand-written sections through the parser and then the converter. Table-driven tests wrap each
 * row's keys in a section header, convert the text and compare single fields, with a trace naming
 * the row that failed. Device tests also pass the connected controllers, whose order matters
 * because a JOY number can fall back to a position in that list. The last test calls the number
 * parsers directly, which pins down the accepted spellings that the field tests build on.
 */
#include "ac/core/controls/reader.hpp"
#include "ac/core/controls/writer.hpp"
#include "vyre/testing/temp_home.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace ac::core;
using namespace ac::core::controls;

namespace {
// With the default empty device list, a JOY number that CONTROLLERS doesn't list resolves to
// nothing, so tests of bindings have to pass their devices.
Controls read_text(std::string_view text, const std::vector<DeviceRef>& connected = {}) {
    return controls_from_ini(parse_ini(text), connected);
}

// The result refers into c, so c must outlive it. An unknown id throws, which fails the test
// instead of comparing against some other button.
const Button& button(const Controls& c, std::string_view id) {
    for (const auto& b : c.buttons)
        if (b.id == id)
            return b;
    throw std::runtime_error("no button " + std::string(id));
}

// The order is name, instance GUID, product GUID. An omitted GUID stays nullopt, which the
// equality checks treat as different from a present one.
DeviceRef dev(std::string name, std::optional<std::string> ig = std::nullopt,
              std::optional<std::string> pg = std::nullopt) {
    return DeviceRef{std::move(name), std::move(ig), std::move(pg)};
}
} // namespace

TEST(ControlsRead, MissingFileGivesDefaultsAndForty) {
    const auto docs = vyre::testing::make_temp_dir("docs");
    const Controls c = read_controls(docs, {});
    EXPECT_EQ(c, default_controls());
    // Reading must leave the disk alone: a missing file gives defaults without creating even its
    // folder.
    EXPECT_FALSE(std::filesystem::exists(docs / "cfg"));
    EXPECT_EQ(c.steer.lock, 900u);
    EXPECT_EQ(c.steer.scale, 100u);
    EXPECT_EQ(c.steer.gamma, 1.0);
    ASSERT_EQ(c.pedals.size(), 4u);
    EXPECT_EQ(c.pedals[1].id, "BRAKES");
    EXPECT_EQ(c.pedals[3].to, 100u);
    // Order counts as well as number: the indexes below pin the built-in actions first and the
    // vyre ones after them.
    ASSERT_EQ(c.buttons.size(), 40u);
    EXPECT_EQ(c.buttons[0].id, "GEARUP");
    EXPECT_EQ(c.buttons[25].id, "vyre.assist/Handbrake");
    EXPECT_EQ(c.buttons[39].id, "vyre.music/Volume down");
    EXPECT_FALSE(c.shifter.active);
    EXPECT_EQ(c.shifter.gears[7], -1);
}

TEST(ControlsRead, SteeringLockScaleFilterGamma) {
    // A row lists all the expected fields, so it also shows that one key leaves the others at
    // their defaults of 900, 100, false, 0 and 1. SCALE is a fraction whose sign means inversion,
    // so -0.75 gives 75 and inverted, while __CM_ORIGINAL_SCALE is already a percentage, so -50
    // gives 50 and inverted. Text that is no number falls back, as LOCK=abc gives 900, but nan
    // does parse and ends at the lower limit, 40. Filter percentages round: 0.155 is 15.5 and
    // becomes 16.
    struct Case {
        const char* steer;
        std::uint32_t lock, scale;
        bool invert;
        std::uint32_t filter;
        double gamma;
    } cases[] = {
        {"LOCK=1080", 1080, 100, false, 0, 1},
        {"LOCK=20", 40, 100, false, 0, 1},
        {"LOCK=12000", 9000, 100, false, 0, 1},
        {"LOCK=899.5", 900, 100, false, 0, 1},
        {"LOCK=abc", 900, 100, false, 0, 1},
        // Presets that store the lock negated mean its magnitude.
        {"LOCK=-365", 365, 100, false, 0, 1},
        {"LOCK=-20", 40, 100, false, 0, 1},
        {"LOCK=nan", 40, 100, false, 0, 1},
        {"__CM_ORIGINAL_LOCK=540\nLOCK=900", 540, 100, false, 0, 1},
        {"__CM_ORIGINAL_LOCK=x\nLOCK=720", 720, 100, false, 0, 1},
        {"SCALE=-0.75", 900, 75, true, 0, 1},
        {"SCALE=1.2", 900, 100, false, 0, 1},
        {"SCALE=0", 900, 0, false, 0, 1},
        {"SCALE=nan", 900, 0, false, 0, 1},
        {"SCALE=-inf", 900, 100, true, 0, 1},
        {"__CM_ORIGINAL_SCALE=-50\nSCALE=1", 900, 50, true, 0, 1},
        {"STEER_FILTER=0.155", 900, 100, false, 16, 1},
        {"STEER_FILTER=2", 900, 100, false, 100, 1},
        {"STEER_FILTER=-0.5", 900, 100, false, 0, 1},
        {"STEER_GAMMA=25", 900, 100, false, 0, 25},
        {"STEER_GAMMA=+1.5e0", 900, 100, false, 0, 1.5},
        {"STEER_GAMMA=.5", 900, 100, false, 0, 0.5},
        // A gamma that is not finite reads as linear.
        {"STEER_GAMMA=nan", 900, 100, false, 0, 1},
        {"STEER_GAMMA=INF", 900, 100, false, 0, 1},
        {"STEER_GAMMA=1e999", 900, 100, false, 0, 1},
        {"STEER_GAMMA=0x10", 900, 100, false, 0, 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.steer);
        const Steer s = read_text(std::string("[STEER]\n") + k.steer + "\n").steer;
        EXPECT_EQ(s.lock, k.lock);
        EXPECT_EQ(s.scale, k.scale);
        EXPECT_EQ(s.invert, k.invert);
        EXPECT_EQ(s.filter, k.filter);
        // Gamma is compared exactly and keeps its value above 20, as the row with 25 shows; the
        // limit of 20 is applied on writing only.
        EXPECT_EQ(s.gamma, k.gamma);
    }
    EXPECT_EQ(read_text("[STEER]\nSPEED_SENSITIVITY=0.35\n").steer.speed_sensitivity, 35u);
}

TEST(ControlsRead, PedalTravelAndInversion) {
    // Travel maps -1..1 onto 0..100 as (v + 1) * 50, so MIN=-0.6 gives 20 and MAX=0.8 gives 90.
    // MIN above MAX means inverted, and both ends are then mirrored: 0.8 and -0.6 sit at 90 and
    // 20, which become from 10 and to 80. MIN=-0.56 lands just under 22 in binary floating point
    // and is expected as 21, so rounding to nearest would fail that row.
    struct Case {
        const char* keys;
        std::uint32_t from, to;
        bool invert;
    } cases[] = {
        {"MIN=-1\nMAX=1", 0, 100, false},     {"MIN=1\nMAX=-1", 0, 100, true},
        {"MIN=-0.6\nMAX=0.8", 20, 90, false}, {"MIN=0.8\nMAX=-0.6", 10, 80, true},
        {"MIN=-0.56", 21, 100, false},        {"MIN=-3\nMAX=7", 0, 100, false},
        {"MIN=nan\nMAX=x", 0, 100, false},    {"", 0, 100, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.keys);
        const Pedal p = read_text(std::string("[BRAKES]\n") + k.keys + "\n").pedals[1];
        EXPECT_EQ(p.from, k.from);
        EXPECT_EQ(p.to, k.to);
        EXPECT_EQ(p.invert, k.invert);
    }
    EXPECT_EQ(read_text("[CLUTCH]\nGAMMA=2.4\n").pedals[2].gamma, 2.4);
    EXPECT_EQ(read_text("[CLUTCH]\nGAMMA=-inf\n").pedals[2].gamma, 1.0);
}

TEST(ControlsRead, ControllerResolution) {
    // Positions matter here: JOY=2 without a list entry means the third device, Box.
    const std::vector<DeviceRef> connected{dev("Wheel", "{AAAA-1}", "{P1}"),
                                           dev("Pedals", "{BBBB-2}", "{P2}"), dev("Box", "{CCCC-3}", "{P3}")};
    // The rows follow the order of precedence: an entry in CONTROLLERS decides first, and the
    // position among the connected devices counts only when the number isn't listed. A PGUID of 0
    // stands for no product GUID, so CON1=Box finds Box by name although Pedals is at position 1.
    struct Case {
        const char* controllers;
        const char* joy;
        std::vector<DeviceRef> connected;
        std::optional<DeviceRef> want;
    } cases[] = {
        // Listed with an instance GUID matching in other letter case: the connected controller.
        {"CON0=Wheel\n__IGUID0={aaaa-1}\nCON1=Old name\n__IGUID1={bbbb-2}\nPGUID1=0", "1", connected,
         connected[1]},
        // Listed without GUIDs and no connected controller of that name: as written.
        {"CON0=Wheel\nCON1=Gone", "1", connected, dev("Gone")},
        {"CON1=Box\nPGUID1=0", "1", connected, connected[2]},
        // Product GUID only: name or product GUID, in list order.
        {"CON0=Renamed\nPGUID0={p2}", "0", connected, connected[1]},
        {"CON0=Renamed\nPGUID0={P9}", "0", connected, dev("Renamed", std::nullopt, "{P9}")},
        // Instance GUID that nobody has: as written, also with nothing connected.
        {"CON0=Wheel\n__IGUID0={DEAD}\nPGUID0={P1}", "0", connected, dev("Wheel", "{DEAD}", "{P1}")},
        {"CON0=Wheel\n__IGUID0={aaaa-1}", "0", {}, dev("Wheel", "{aaaa-1}")},
        // Not listed: the connected controller at that position.
        {"", "2", connected, connected[2]},
        {"", "2", {connected[0], connected[1]}, std::nullopt},
        {"CON0=Wheel", "-1", connected, std::nullopt},
        {"CON0=Wheel", "x", connected, std::nullopt},
        // Key forms: CON+1 is entry 1; CONTROLLER2 is no entry; the first of two entries wins.
        {"CON+1=Gone", "1", connected, dev("Gone")},
        {"CONTROLLER2=Gone", "2", connected, connected[2]},
        {"CON2=First\nCON02=Second", "2", {}, dev("First")},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.controllers) + " JOY=" + k.joy);
        // The same JOY goes to a button and to the steering axis, so both kinds of binding must
        // resolve to the same device.
        const auto text = std::string("[CONTROLLERS]\n") + k.controllers + "\n[GEARUP]\nJOY=" + k.joy +
                          "\nBUTTON=4\n[STEER]\nJOY=" + k.joy + "\nAXLE=0\n";
        const Controls c = read_text(text, k.connected);
        const auto& b = button(c, "GEARUP").binding;
        // These must be ASSERT, not EXPECT, because the checks further down dereference both
        // optionals.
        ASSERT_EQ(b.has_value(), k.want.has_value());
        ASSERT_EQ(c.steer.binding.has_value(), k.want.has_value());
        if (!k.want)
            continue;
        EXPECT_EQ(b->device, *k.want);
        EXPECT_EQ(b->button, 4);
        EXPECT_EQ(c.steer.binding->device, *k.want);
    }
}

TEST(ControlsRead, AxisPovButtonKeyAndShifter) {
    const std::vector<DeviceRef> one{dev("Wheel", "{A}", "{P}")};
    // Axes 0 to 7 are valid. One step outside on either side leaves the steering unbound even
    // though its controller resolves.
    EXPECT_FALSE(read_text("[STEER]\nJOY=0\nAXLE=8\n", one).steer.binding);
    EXPECT_FALSE(read_text("[STEER]\nJOY=0\nAXLE=-1\n", one).steer.binding);
    EXPECT_EQ(read_text("[THROTTLE]\nJOY=0\nAXLE=7\n", one).pedals[0].binding->axis, 7);

    // A hat number of 0 or more wins over BUTTON and leaves the button at -1; a negative one falls
    // back to BUTTON. Direction 7 is limited to 3, while a missing or negative direction, or one
    // too large for a byte such as 300, becomes 1. The hat number is reduced to a byte: 258 - 256
    // = 2.
    struct Case {
        const char* keys;
        std::int32_t button;
        std::optional<std::pair<std::uint8_t, std::uint8_t>> pov;
        bool bound;
    } cases[] = {
        {"__CM_POV=0\n__CM_POV_DIR=3\nBUTTON=5", -1, std::pair<std::uint8_t, std::uint8_t>{0, 3}, true},
        {"__CM_POV=1\n__CM_POV_DIR=7", -1, std::pair<std::uint8_t, std::uint8_t>{1, 3}, true},
        {"__CM_POV=0", -1, std::pair<std::uint8_t, std::uint8_t>{0, 1}, true},
        {"__CM_POV=0\n__CM_POV_DIR=-2", -1, std::pair<std::uint8_t, std::uint8_t>{0, 1}, true},
        {"__CM_POV=0\n__CM_POV_DIR=300", -1, std::pair<std::uint8_t, std::uint8_t>{0, 1}, true},
        {"__CM_POV=258\n__CM_POV_DIR=+2", -1, std::pair<std::uint8_t, std::uint8_t>{2, 2}, true},
        {"__CM_POV=-1\nBUTTON=5", 5, std::nullopt, true},
        {"BUTTON=-1", -1, std::nullopt, false},
        {"BUTTON=x", -1, std::nullopt, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.keys);
        const Controls c = read_text(std::string("[HANDBRAKE]\nJOY=0\n") + k.keys + "\n", one);
        const auto& b = button(c, "HANDBRAKE").binding;
        ASSERT_EQ(b.has_value(), k.bound);
        if (!b)
            continue;
        EXPECT_EQ(b->button, k.button);
        EXPECT_EQ(b->pov, k.pov);
    }

    // Key codes 1 to 254 are accepted, in decimal or with a hex prefix in either case. Everything
    // else, including 0, 255 and numbers too large to hold, means no key.
    struct KeyCase {
        const char* text;
        std::optional<std::uint32_t> key;
    } keys[] = {{"0x20", 32},
                {"0X1b", 27},
                {"65", 65},
                {"+65", 65},
                {"-1", std::nullopt},
                {"0", std::nullopt},
                {"0x100", std::nullopt},
                {"255", std::nullopt},
                {"0xFE", 254},
                {"0x", std::nullopt},
                {"A", std::nullopt},
                {"99999999999999999999", std::nullopt}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.text);
        EXPECT_EQ(button(read_text(std::string("[GEARDN]\nKEY=") + k.text + "\n"), "GEARDN").key, k.key);
    }

    // GEAR_1 fills index 0 and GEAR_3 index 2. Negative numbers such as -5 are kept as written,
    // while absent, empty and unreadable values become -1.
    const Controls s =
        read_text("[SHIFTER]\nACTIVE=yes\nJOY=0\nGEAR_1=4\nGEAR_3=-5\nGEAR_R=\nGEAR_7=x\n", one);
    EXPECT_TRUE(s.shifter.active);
    EXPECT_EQ(s.shifter.device, one[0]);
    EXPECT_EQ(s.shifter.gears, (std::array<std::int32_t, 8>{4, -1, -5, -1, -1, -1, -1, -1}));
    // Matching isn't simply case-blind: yes and TRUE count as on, Yes does not.
    EXPECT_FALSE(read_text("[SHIFTER]\nACTIVE=Yes\n").shifter.active);
    EXPECT_TRUE(read_text("[SHIFTER]\nACTIVE=TRUE\n").shifter.active);
}

TEST(ControlsRead, ValueForms) {
    EXPECT_EQ(parse_ini_int("+5"), 5);
    EXPECT_EQ(parse_ini_int("-2147483648"), INT32_MIN);
    // One past the 32-bit maximum is refused, not wrapped or clamped.
    EXPECT_EQ(parse_ini_int("2147483648"), std::nullopt);
    EXPECT_EQ(parse_ini_int("-"), std::nullopt);
    EXPECT_EQ(parse_ini_int(""), std::nullopt);
    EXPECT_EQ(parse_ini_int("1.0"), std::nullopt);
    EXPECT_EQ(parse_ini_number("1."), 1.0);
    EXPECT_EQ(parse_ini_number("-2.5E-1"), -0.25);
    // Infinity and NaN are valid results here, so code that uses the number has to handle values
    // that aren't finite itself.
    EXPECT_EQ(parse_ini_number("Infinity"), INFINITY);
    // Underflow yields zero instead of a failed parse. Since -0.0 equals 0.0, this check doesn't
    // prove the sign.
    EXPECT_EQ(parse_ini_number("-1e-999"), -0.0);
    // NaN never equals itself, so EXPECT_EQ could not be used.
    EXPECT_TRUE(std::isnan(*parse_ini_number("NaN")));
    // The whole text must form one number: trailing characters, an exponent without digits or a
    // comma reject it, with no partial result such as 1.5 from 1.5f.
    for (const char* bad : {"", ".", "e5", "1e", "1e+", "1.5f", "--1", "nan(1)", "1,5", "0x1"})
        EXPECT_EQ(parse_ini_number(bad), std::nullopt) << bad;
}
