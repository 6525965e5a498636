/*
 * Makes the readable text for control ids, key codes and bound inputs. action_label tries the
 * fixed catalogue, then known prefixes, and builds a label from the id only as a last resort.
 * describe_input picks its wording by the kind of input and relies on key_name for keys and on
 * device_display_name, which looks in the INI document, for controllers. Codes and ids that are
 * not recognised still give some text, not an error.
 */
#include "ac/core/controls/labels.hpp"

#include <array>
#include <utility>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace ac::core::controls {

namespace {

// The minus sign of the "−" labels is U+2212.
constexpr std::array<std::pair<std::string_view, std::string_view>, 67> kCatalogue{{
    {"STEER", "Steering"},
    {"THROTTLE", "Throttle"},
    {"BRAKES", "Brake"},
    {"CLUTCH", "Clutch"},
    {"HANDBRAKE", "Handbrake"},
    {"KEYBOARD:GAS", "Throttle (keyboard)"},
    {"KEYBOARD:BRAKE", "Brake (keyboard)"},
    {"KEYBOARD:LEFT", "Steer left (keyboard)"},
    {"KEYBOARD:RIGHT", "Steer right (keyboard)"},
    {"GEARUP", "Shift up"},
    {"GEARDN", "Shift down"},
    {"GLANCELEFT", "Look left"},
    {"GLANCERIGHT", "Look right"},
    {"GLANCEBACK", "Look back"},
    {"ACTION_CHANGE_CAMERA", "Change camera"},
    {"ACTION_HORN", "Horn"},
    {"ACTION_HEADLIGHTS", "Headlights"},
    {"ACTION_HEADLIGHTS_FLASH", "Flash headlights"},
    {"KERS", "KERS"},
    {"DRS", "DRS"},
    {"BALANCEUP", "Brake bias front"},
    {"BALANCEDN", "Brake bias rear"},
    {"TCUP", "Traction control +"},
    {"TCDN", "Traction control \u2212"},
    {"ABSUP", "ABS +"},
    {"ABSDN", "ABS \u2212"},
    {"TURBOUP", "Turbo +"},
    {"TURBODN", "Turbo \u2212"},
    {"ENGINE_BRAKE_UP", "Engine brake +"},
    {"ENGINE_BRAKE_DN", "Engine brake \u2212"},
    {"__CM_ENGINE_BRAKE", "Engine brake"},
    {"__CM_MGU_1", "MGU-K recovery"},
    {"__CM_MGU_2", "MGU-K delivery"},
    {"__CM_MGU_3", "MGU-H mode"},
    {"ABS", "ABS (Ctrl)"},
    {"TRACTION_CONTROL", "Traction control (Ctrl)"},
    {"ACTIVATE_AI", "Toggle AI"},
    {"AUTO_SHIFTER", "Auto shifter"},
    {"IDEAL_LINE", "Ideal line"},
    {"MOUSE_STEERING", "Mouse steering"},
    {"DRIVER_NAMES", "Driver names"},
    {"HIDE_APPS", "Hide apps"},
    {"HIDE_DAMAGE", "Toggle damage display"},
    {"SHOW_DAMAGE", "Show damage display"},
    {"RESET_RACE", "Restart race"},
    {"__CM_PAUSE", "Pause"},
    {"__CM_EXIT", "Exit the race"},
    {"__CM_TO_PITS", "Teleport to pits"},
    {"__CM_SETUP_CAR", "Setup in pits"},
    {"__CM_START_SESSION", "Start race"},
    {"__CM_RESET_SESSION", "Restart session"},
    {"__CM_START_STOP_SESSION", "Start / setup"},
    {"ACTION_CLAIM", "Claim"},
    {"ACTION_CELEBRATE", "Celebrate"},
    {"__EXT_GEAR_UP", "Shift up (CSP)"},
    {"__EXT_GEAR_DOWN", "Shift down (CSP)"},
    {"__EXT_GEAR_NEUTRAL", "Neutral (CSP)"},
    {"__EXT_LOW_BEAM", "Low beam (CSP)"},
    {"__EXT_HAZARDS", "Hazard lights (CSP)"},
    {"__EXT_TURNSIGNAL_LEFT", "Turn signal left (CSP)"},
    {"__EXT_TURNSIGNAL_RIGHT", "Turn signal right (CSP)"},
    {"__EXT_PIT_LIMITER", "Pit limiter (CSP)"},
    {"__EXT_TOGGLE_TASKBAR", "Toggle app bar (CSP)"},
    {"__EXT_HIDE_UI", "Hide UI (CSP)"},
    {"__EXT_SAVE_CLIP", "Save clip (CSP)"},
    {"__EXT_PUSHTOTALK", "Push to talk (CSP)"},
    {"__EXT_SIM_PAUSE", "Pause simulation (CSP)"},
}};

// The label made from the id itself: "NEXT_LAP" -> "Next lap", "__EXT_ABC" -> "Abc (CSP)".
std::string label_from_id(std::string_view id) {
    // Kept apart until the end so that the lowercasing below does not touch "CSP".
    std::string_view suffix;
    if (id.starts_with("__EXT_")) {
        // 6 is the length of "__EXT_", and 5 below that of "__CM_". The second prefix is dropped
        // without a suffix, so "__CM_NEXT_LAP" gives "Next lap".
        id.remove_prefix(6);
        suffix = " (CSP)";
    } else if (id.starts_with("__CM_")) {
        id.remove_prefix(5);
    }
    // The length is passed along because a string_view need not end in a null character.
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(id.data(), static_cast<int32_t>(id.size())));
    text.toLower(icu::Locale::getRoot());
    text.findAndReplace(icu::UnicodeString(u'_'), icu::UnicodeString(u' '));
    // An id that was nothing but a prefix leaves no first character to raise.
    if (!text.isEmpty()) {
        // A character outside the basic plane takes two UTF-16 units, so the length is measured to
        // avoid cutting it in half.
        const int32_t first_len = U16_LENGTH(text.char32At(0));
        icu::UnicodeString first(text, 0, first_len);
        first.toUpper(icu::Locale::getRoot());
        text.replace(0, first_len, first);
    }
    std::string out;
    text.toUTF8String(out);
    out += suffix;
    return out;
}

// The search resumes at the place of the erased text, so a match that begins earlier, formed by
// the joined ends, stays. `what` must not be empty, since an empty match is found again and again
// and the loop would not end.
void remove_all(std::string& s, std::string_view what) {
    for (std::size_t pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos))
        s.erase(pos, what.size());
}

} // namespace

std::string action_label(std::string_view id) {
    // Exact matches come first, so a catalogue entry overrides whatever the rules below would
    // produce.
    for (const auto& [k, v] : kCatalogue)
        if (k == id)
            return std::string(v);
    // 13 is the length of the prefix: "SHIFTER:GEAR_3" gives "H-shifter gear 3".
    if (id.starts_with("SHIFTER:GEAR_"))
        return "H-shifter gear " + std::string(id.substr(13));
    // This test and the next must stay above the general slash rule, which would match the same
    // ids and lose the suffix. The offsets 12 and 11 are the prefix lengths.
    if (id.starts_with("vyre.assist/"))
        return std::string(id.substr(12)) + " (Vyre Assist)";
    if (id.starts_with("vyre.music/"))
        return std::string(id.substr(11)) + " (Vyre Music)";
    // Cuts at the first slash only, so "a/b/c" gives "b/c", with its case and underscores kept.
    if (auto slash = id.find('/'); slash != std::string_view::npos)
        return std::string(id.substr(slash + 1));
    return label_from_id(id);
}

// The codes are Windows virtual-key codes. The punctuation names follow the US layout, so on
// another layout the printed key can differ.
std::string key_name(std::uint32_t vk) {
    switch (vk) {
    case 0x08:
        return "Backspace";
    case 0x09:
        return "Tab";
    case 0x0D:
        return "Enter";
    case 0x13:
        return "Pause";
    case 0x14:
        return "Caps Lock";
    case 0x1B:
        return "Esc";
    case 0x20:
        return "Space";
    case 0x21:
        return "Page Up";
    case 0x22:
        return "Page Down";
    case 0x23:
        return "End";
    case 0x24:
        return "Home";
    case 0x25:
        return "\u2190";
    case 0x26:
        return "\u2191";
    case 0x27:
        return "\u2192";
    case 0x28:
        return "\u2193";
    case 0x2D:
        return "Insert";
    case 0x2E:
        return "Delete";
    case 0x6A:
        return "Num *";
    case 0x6B:
        return "Num +";
    case 0x6D:
        return "Num -";
    case 0x6E:
        return "Num .";
    case 0x6F:
        return "Num /";
    case 0x90:
        return "Num Lock";
    case 0x91:
        return "Scroll Lock";
    case 0xBA:
        return ";";
    case 0xBB:
        return "=";
    case 0xBC:
        return ",";
    case 0xBD:
        return "-";
    case 0xBE:
        return ".";
    case 0xBF:
        return "/";
    case 0xC0:
        return "`";
    case 0xDB:
        return "[";
    case 0xDC:
        return "\\";
    case 0xDD:
        return "]";
    case 0xDE:
        return "'";
    default:
        break;
    }
    // Digits and letters have codes equal to their ASCII characters, so 0x41 is simply "A".
    if ((vk >= 0x30 && vk <= 0x39) || (vk >= 0x41 && vk <= 0x5A))
        return std::string(1, static_cast<char>(vk));
    // 0x60 is 96, so it gives "Num 0", and 0x69 gives "Num 9".
    if (vk >= 0x60 && vk <= 0x69)
        return "Num " + std::to_string(vk - 96);
    // 0x70 is 112, which gives "F1"; 0x87 is 135, which gives "F24".
    if (vk >= 0x70 && vk <= 0x87)
        return "F" + std::to_string(vk - 111);
    return "Key " + std::to_string(vk);
}

// `joy` counts from 0 in the INI keys (CON0 is the first) but from 1 in the fallback text.
std::string device_display_name(const IniDocument& doc, std::int32_t joy) {
    if (auto name = ini_get(doc, "CONTROLLERS", "CON" + std::to_string(joy))) {
        std::string s = *name;
        remove_all(s, "Logitech G HUB ");
        // Must run before the shorter " Racing Wheel" is removed. Otherwise "Abc Driving Force
        // Racing Wheel USB" would end as "Abc Driving Force USB" instead of "Abc".
        remove_all(s, " Driving Force Racing Wheel USB");
        remove_all(s, " Racing Wheel");
        return s;
    }
    // Widened before adding, so the largest int32 does not overflow.
    return "Controller " + std::to_string(static_cast<std::int64_t>(joy) + 1);
}

std::string describe_input(const BoundInput& input, const IniDocument& doc) {
    static constexpr std::array<std::string_view, 4> kDirections{"left", "up", "right", "down"};
    static constexpr std::array<std::string_view, 8> kAxes{"X",  "Y",  "Z",        "Rx",
                                                           "Ry", "Rz", "Slider 1", "Slider 2"};
    // Buttons are stored from 0 and shown from 1, with the same widening against overflow.
    auto plus_one = [](std::int32_t v) { return std::to_string(static_cast<std::int64_t>(v) + 1); };
    const std::string dot = " \u00B7 ";
    if (const auto* k = std::get_if<KeyInput>(&input)) {
        std::string out;
        // 16 and 17 are the Windows codes for Shift and Ctrl; any other value is shown as Alt. The
        // stored order is kept, so 17, 16 with key 0x41 reads "Ctrl+Shift+A".
        for (auto m : k->modifiers)
            out += m == 16 ? "Shift+" : m == 17 ? "Ctrl+" : "Alt+";
        return out + key_name(k->vk);
    }
    if (const auto* b = std::get_if<JoyButtonInput>(&input)) {
        std::string out = device_display_name(doc, b->joy) + dot + "Button " + plus_one(b->button);
        // A negative modifier means there is none; 0 is a real one, shown as button 1.
        if (b->modifier >= 0)
            out += " (with button " + plus_one(b->modifier) + ")";
        return out;
    }
    if (const auto* p = std::get_if<JoyPovInput>(&input)) {
        // The range test protects the array index: 2 gives "right", while -1 or 4 gives "?".
        std::string_view dir =
            p->direction >= 0 && p->direction < 4 ? kDirections[static_cast<std::size_t>(p->direction)] : "?";
        return device_display_name(doc, p->joy) + dot + "D-pad " + std::string(dir);
    }
    // The other three kinds have returned by now. std::get throws on any other alternative, so a
    // new kind of input needs its own branch above.
    const auto& a = std::get<JoyAxisInput>(input);
    // Axis 3 gives "Rx" and 6 gives "Slider 1"; a number outside 0..7 shows as "?".
    std::string_view axis = a.axis >= 0 && a.axis < 8 ? kAxes[static_cast<std::size_t>(a.axis)] : "?";
    return device_display_name(doc, a.joy) + dot + "Axis " + std::string(axis);
}

} // namespace ac::core::controls
