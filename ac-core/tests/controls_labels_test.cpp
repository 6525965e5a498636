/*
 * Pins the texts shown for controls: names for action ids, key codes and controllers, and for a
 * complete input that joins a device or modifiers with a key, button, D-pad or axis. The tests
 * feed literal values to the label functions and compare exact strings, so a changed word, space
 * or sign fails. The descriptions of controller inputs build on the device names checked just
 * before them.
 */
#include "ac/core/controls/labels.hpp"

#include <gtest/gtest.h>

using namespace ac::core;
using namespace ac::core::controls;

// The catalogue matches the whole id: __EXT_DRS is not found as DRS, so its label is made from the
// id as "Drs (CSP)". In an id with slashes the first one splits, which turns "a/b/c" into "b/c".
// For "_X" the underscore becomes a space and takes the place of the capital, leaving the x small.
TEST(ControlsLabels, ActionLabels) {
    struct Case {
        const char* id;
        const char* want;
    } cases[] = {
        // The catalogue, exact case.
        {"GLANCELEFT", "Look left"},
        {"BRAKES", "Brake"},
        {"KEYBOARD:RIGHT", "Steer right (keyboard)"},
        {"TCDN", "Traction control \u2212"},
        {"ENGINE_BRAKE_DN", "Engine brake \u2212"},
        {"__CM_MGU_3", "MGU-H mode"},
        {"__EXT_SIM_PAUSE", "Pause simulation (CSP)"},
        {"DRS", "DRS"},
        {"abs", "Abs"},
        // Rules 2 to 5.
        {"SHIFTER:GEAR_3", "H-shifter gear 3"},
        {"SHIFTER:GEAR_R", "H-shifter gear R"},
        {"SHIFTER:GEAR_", "H-shifter gear "},
        {"vyre.assist/Gear 2", "Gear 2 (Vyre Assist)"},
        {"vyre.assist/", " (Vyre Assist)"},
        {"vyre.music/Next track", "Next track (Vyre Music)"},
        {"abc/", ""},
        {"a/b/c", "b/c"},
        // Rule 6: made from the id.
        {"NEXT_LAP", "Next lap"},
        {"START_REPLAY", "Start replay"},
        {"__CM_DISCORD_REQUEST_ACCEPT", "Discord request accept"},
        {"__EXT_ABC_DEF", "Abc def (CSP)"},
        {"__EXT_DRS", "Drs (CSP)"},
        {"__EXT_", " (CSP)"},
        {"__CM_", ""},
        {"", ""},
        {"_X", " x"},
        // Full Unicode case mapping: one character may become several.
        {"\u00DFTRASSE", "SStrasse"},
        {"\u00C4RGER_\u00DC", "\u00C4rger \u00FC"},
        {"\u03A3\u039F\u03A3", "\u03A3\u03BF\u03C2"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(action_label(k.id), k.want) << k.id;
}

TEST(ControlsLabels, KeyNames) {
    struct Case {
        // 16, 17 and 18 have no name of their own here, although they read Shift, Ctrl and Alt as
        // modifiers of an input. Codes without a name fall back to "Key " and the decimal number:
        // 0x5B gives "Key 91".
        std::uint32_t vk;
        const char* want;
    } cases[] = {{0x08, "Backspace"}, {0x20, "Space"}, {0x25, "\u2190"}, {0x28, "\u2193"},  {0x2E, "Delete"},
                 {0x30, "0"},         {0x39, "9"},     {0x41, "A"},      {0x5A, "Z"},       {0x60, "Num 0"},
                 {0x69, "Num 9"},     {0x6A, "Num *"}, {0x6D, "Num -"},  {0x70, "F1"},      {0x87, "F24"},
                 {0x90, "Num Lock"},  {0xBA, ";"},     {0xDC, "\\"},     {0xDE, "'"},       {16, "Key 16"},
                 {17, "Key 17"},      {18, "Key 18"},  {0x5B, "Key 91"}, {0x88, "Key 136"}, {0, "Key 0"},
                 {300, "Key 300"}};
    for (const auto& k : cases)
        EXPECT_EQ(key_name(k.vk), k.want) << k.vk;
}

TEST(ControlsLabels, DeviceNamesAndInputs) {
    const IniDocument doc = parse_ini("[CONTROLLERS]\n"
                                      "CON0=Logitech G HUB G923 Driving Force Racing Wheel USB\n"
                                      "CON1=Logitech G29 Racing Wheel\n"
                                      "CON2=Logitech G HUB  Racing Wheel\n"
                                      "CON3=Fanatec CSL\n");
    EXPECT_EQ(device_display_name(doc, 0), "G923");
    EXPECT_EQ(device_display_name(doc, 1), "Logitech G29");
    // Nothing is left once the generic words are taken out; the empty name stays and does not fall
    // back to "Controller 3".
    EXPECT_EQ(device_display_name(doc, 2), "");
    EXPECT_EQ(device_display_name(doc, 3), "Fanatec CSL");
    EXPECT_EQ(device_display_name(doc, 4), "Controller 5");
    EXPECT_EQ(device_display_name(IniDocument{}, 0), "Controller 1");
    // The fallback number is the index plus one with no range check, so -1 gives 0.
    EXPECT_EQ(device_display_name(IniDocument{}, -1), "Controller 0");

    const IniDocument none;
    struct Case {
        // Button numbers are shown one higher than stored: button 4 reads "Button 5" and modifier
        // button 0 reads "with button 1", while -1 there means no modifier. Axis 8 and the D-pad
        // values 4 and -1 have no name and read "?".
        BoundInput input;
        const IniDocument* doc;
        const char* want;
    } cases[] = {
        {KeyInput{0x20, {}}, &none, "Space"},
        {KeyInput{0x41, {17}}, &none, "Ctrl+A"},
        {KeyInput{0x74, {16, 17}}, &none, "Shift+Ctrl+F5"},
        {KeyInput{0x74, {18}}, &none, "Alt+F5"},
        {JoyButtonInput{0, 4, -1}, &none, "Controller 1 \u00B7 Button 5"},
        {JoyButtonInput{1, 2, 0}, &none, "Controller 2 \u00B7 Button 3 (with button 1)"},
        {JoyButtonInput{2, 0, -1}, &doc, " \u00B7 Button 1"},
        {JoyPovInput{0, 3, 1}, &none, "Controller 1 \u00B7 D-pad up"},
        {JoyPovInput{0, 0, 4}, &none, "Controller 1 \u00B7 D-pad ?"},
        {JoyPovInput{0, 0, -1}, &none, "Controller 1 \u00B7 D-pad ?"},
        {JoyAxisInput{0, 0}, &doc, "G923 \u00B7 Axis X"},
        {JoyAxisInput{3, 7}, &doc, "Fanatec CSL \u00B7 Axis Slider 2"},
        {JoyAxisInput{0, 8}, &none, "Controller 1 \u00B7 Axis ?"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(describe_input(k.input, *k.doc), k.want);
}
