/*
 * Finds inputs in the controls file that more than one action answers to. collect_bindings walks
 * the sections once and files action ids under a BindingKey, the pair of a context number and a
 * key, button, hat direction or axis; two actions clash only when both parts are equal.
 * binding_conflicts reports the keys that hold two or more ids, with text for display, while
 * plain_driving_keys reads the same map for keys used without a modifier. find_binding_conflicts
 * does the reporting from the documents folder.
 */
#include "ac/core/controls/conflicts.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <set>
#include <string_view>

#include "ac/core/controls/labels.hpp"
#include "ac/core/controls/reader.hpp"
#include "ac/core/text.hpp"

namespace ac::core::controls {

namespace {

using namespace std::string_view_literals;

constexpr std::array kReplay{"REV"sv,          "FFWD"sv,        "SLOWMO"sv,       "NEXT_LAP"sv,
                             "NEXT_CAR"sv,     "PLAYER_CAR"sv,  "START_REPLAY"sv, "PAUSE_REPLAY"sv,
                             "PREVIOUS_LAP"sv, "PREVIOUS_CAR"sv};
constexpr std::array kClaim{"ACTION_CLAIM"sv, "ACTION_CELEBRATE"sv};
constexpr std::array kAnswers{"__CM_ONLINE_POLL_NO"sv, "__CM_ONLINE_POLL_YES"sv,
                              "__CM_DISCORD_REQUEST_DENY"sv, "__CM_DISCORD_REQUEST_ACCEPT"sv};
// Actions whose key always counts Control as held.
constexpr std::array kCtrlActions{"ABS"sv,
                                  "REV"sv,
                                  "FFWD"sv,
                                  "SLOWMO"sv,
                                  "NEXT_CAR"sv,
                                  "NEXT_LAP"sv,
                                  "HIDE_APPS"sv,
                                  "IDEAL_LINE"sv,
                                  "PLAYER_CAR"sv,
                                  "__CM_MGU_1"sv,
                                  "__CM_MGU_2"sv,
                                  "__CM_MGU_3"sv,
                                  "ACTIVATE_AI"sv,
                                  "HIDE_DAMAGE"sv,
                                  "SHOW_DAMAGE"sv,
                                  "AUTO_SHIFTER"sv,
                                  "DRIVER_NAMES"sv,
                                  "PAUSE_REPLAY"sv,
                                  "PREVIOUS_CAR"sv,
                                  "PREVIOUS_LAP"sv,
                                  "START_REPLAY"sv,
                                  "MOUSE_STEERING"sv,
                                  "TRACTION_CONTROL"sv,
                                  "__CM_ENGINE_BRAKE"sv,
                                  "__CM_ONLINE_POLL_NO"sv,
                                  "__CM_ONLINE_POLL_YES"sv};
// Sections that describe devices or options rather than one action. SHIFTER and KEYBOARD do hold
// bindings, but collect_bindings handles them before it consults this list.
constexpr std::array kNotActions{"HEADER"sv,           "FF_TWEAKS"sv,     "CONTROLLERS"sv,
                                 "STEER_ASSIST"sv,     "FF_SKIP_STEPS"sv, "FF_ENHANCEMENT"sv,
                                 "FF_ENHANCEMENT_2"sv, "SHIFTER"sv,       "KEYBOARD"sv};

template <std::size_t N> bool among(const std::array<std::string_view, N>& list, std::string_view id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

// Actions share an input without a clash when their contexts differ: REV is in context 1 and
// GEARUP in 0, so the same key may serve both. An id that no list or prefix matches falls into 0,
// so a new replay action must be added to kReplay or it will be compared with the driving actions.
std::uint8_t context_of(std::string_view id) {
    if (among(kReplay, id))
        return 1;
    if (id.starts_with("__EXT_FREECAM"))
        return 2;
    if (among(kClaim, id))
        return 3;
    if (among(kAnswers, id))
        return 4;
    return 0;
}

// Shift, Control and Alt named in KEY_MODIFICATOR ("17", "16,17", " +18 ").
std::vector<std::uint32_t> parse_key_modifiers(std::string_view text) {
    // For "16,17" the first pass takes 16 and cuts the text to "17"; the second finds no comma,
    // takes the rest and stops. " +18 " is trimmed, loses its plus sign and gives 18. Pieces that
    // are not whole numbers from 16 to 18 are skipped without failing the others. Order and
    // duplicates are kept, so the caller must sort.
    std::vector<std::uint32_t> out;
    while (true) {
        const std::size_t comma = text.find(',');
        std::string_view piece = trim_ws(text.substr(0, comma));
        if (!piece.empty() && piece != "+" && piece != "-") {
            if (piece[0] == '+')
                piece.remove_prefix(1);
            std::uint32_t v = 0;
            auto [p, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
            const bool digits_only = !piece.empty() && std::all_of(piece.begin(), piece.end(), [](char c) {
                return c >= '0' && c <= '9';
            });
            if (digits_only && ec == std::errc() && p == piece.data() + piece.size() && v >= 16 && v <= 18)
                out.push_back(v);
        }
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    return out;
}

struct BindingKey {
    std::uint8_t context;
    BoundInput input;
    // The map needs this order, and it also decides what counts as the same input: context first,
    // then the input with its modifiers.
    auto operator<=>(const BindingKey&) const = default;
};

class Collector {
public:
    void add(std::uint8_t context, BoundInput input, const std::string& id) {
        BindingKey key{context, std::move(input)};
        // try_emplace leaves an existing list untouched, so ids gather in file order. The check
        // below stops an action from being listed twice and then clashing with itself.
        auto [it, fresh] = map_.try_emplace(std::move(key));
        if (std::find(it->second.begin(), it->second.end(), id) == it->second.end())
            it->second.push_back(id);
    }
    const std::map<BindingKey, std::vector<std::string>>& map() const { return map_; }

private:
    std::map<BindingKey, std::vector<std::string>> map_;
};

// Every binding of the file, keyed by what it is bound to.
Collector collect_bindings(const IniDocument& doc) {
    // A file without INPUT_METHOD is treated as WHEEL. The value is trimmed and upper-cased, so "
    // wheel" matches too; with a method that is neither WHEEL nor KEYBOARD, the KEYBOARD section
    // and the wheel part of the action sections are skipped.
    std::string method = "WHEEL";
    if (auto m = ini_get(doc, "HEADER", "INPUT_METHOD")) {
        method = std::string(trim_ws(*m));
        for (char& c : method)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
    }
    const bool wheel = method == "WHEEL";
    const bool keyboard = method == "KEYBOARD";
    const IniSection* shifter = ini_section(doc, "SHIFTER");
    const bool shifter_on = shifter != nullptr && ini_get_flag(*shifter, "ACTIVE").value_or(false);

    Collector found;
    for (const auto& [id, s] : doc) {
        if (id == "SHIFTER") {
            auto joy = ini_get_int(s, "JOY");
            if (!shifter_on || !joy || *joy < 0)
                continue;
            static constexpr std::array kGears{"GEAR_1"sv, "GEAR_2"sv, "GEAR_3"sv, "GEAR_4"sv,
                                               "GEAR_5"sv, "GEAR_6"sv, "GEAR_7"sv, "GEAR_R"sv};
            for (auto gear : kGears) {
                auto b = ini_get_int(s, gear);
                // Gear buttons go in with context 0 and no modifier button (-1), so one clashes
                // with an ordinary driving action on the same device and button. A negative number
                // means unbound.
                if (b && *b >= 0)
                    found.add(0, JoyButtonInput{*joy, *b, -1}, "SHIFTER:" + std::string(gear));
            }
            continue;
        }
        if (id == "KEYBOARD") {
            if (!keyboard)
                continue;
            for (auto key : {"GAS"sv, "BRAKE"sv, "LEFT"sv, "RIGHT"sv}) {
                const std::string* v = s.find(key);
                if (auto code = v ? parse_key_code(*v) : std::nullopt)
                    found.add(0, KeyInput{*code, {}}, "KEYBOARD:" + std::string(key));
            }
            continue;
        }
        if (among(kNotActions, id))
            continue;

        const std::uint8_t context = context_of(id);
        // Keys are collected under every input method, unlike the device inputs further down,
        // which count only for WHEEL.
        if (const std::string* k = s.find("KEY")) {
            if (auto code = parse_key_code(*k)) {
                std::vector<std::uint32_t> mods;
                if (const std::string* m = s.find("KEY_MODIFICATOR"))
                    mods = parse_key_modifiers(*m);
                if (among(kCtrlActions, id))
                    mods.push_back(17);
                // Modifiers are compared as a list, so "17,16" and "16,17" must end up equal. An
                // action in kCtrlActions that also names 17 would hold it twice, which unique
                // removes.
                std::sort(mods.begin(), mods.end());
                mods.erase(std::unique(mods.begin(), mods.end()), mods.end());
                found.add(context, KeyInput{*code, std::move(mods)}, id);
            }
        }
        if (!wheel)
            continue;
        auto joy = ini_get_int(s, "JOY");
        if (!joy || *joy < 0)
            continue;
        auto pov = ini_get_int(s, "__CM_POV");
        auto button = ini_get_int(s, "BUTTON");
        // A hat direction takes precedence over a button, so a section with both adds only the
        // hat. The axis below is separate and can be added beside either one.
        if (pov && *pov >= 0)
            found.add(context, JoyPovInput{*joy, *pov, ini_get_int(s, "__CM_POV_DIR").value_or(1)}, id);
        else if (button && *button >= 0)
            found.add(context,
                      JoyButtonInput{*joy, *button, ini_get_int(s, "BUTTON_MODIFICATOR").value_or(-1)}, id);
        auto axle = ini_get_int(s, "AXLE");
        if (axle && *axle >= 0)
            found.add(context, JoyAxisInput{*joy, *axle}, id);
    }

    return found;
}

} // namespace

std::vector<BindingConflict> binding_conflicts(const IniDocument& doc) {
    const Collector found = collect_bindings(doc);
    std::vector<BindingConflict> out;
    // Results come in map order, by context and then input, so the same file gives the same list
    // each time. labels[i] belongs to the i-th id in `ids`.
    for (const auto& [key, ids] : found.map()) {
        if (ids.size() < 2)
            continue;
        BindingConflict c{describe_input(key.input, doc), ids, {}};
        for (const auto& id : ids)
            c.labels.push_back(action_label(id));
        out.push_back(std::move(c));
    }
    return out;
}

// Actions in kCtrlActions never put their key in this set, because collect_bindings adds 17 to
// their modifiers. GEARUP on Space with no modifier does put 32 in it, and
// ensure_assist_key_bindings then leaves the assist with that default key unbound.
std::set<std::uint32_t> plain_driving_keys(const IniDocument& doc) {
    std::set<std::uint32_t> out;
    const Collector found = collect_bindings(doc);
    for (const auto& [key, ids] : found.map())
        if (const auto* k = std::get_if<KeyInput>(&key.input); k && key.context == 0 && k->modifiers.empty())
            out.insert(k->vk);
    return out;
}

std::vector<BindingConflict> find_binding_conflicts(const std::filesystem::path& docs) {
    auto doc = read_ini(controls_ini_path(docs));
    // An unreadable file gives an empty list, the same answer as a file without conflicts.
    if (!doc)
        return {};
    return binding_conflicts(*doc);
}

ordered_json to_json(const BindingConflict& c) {
    ordered_json o = ordered_json::object();
    o["input"] = c.input;
    o["actions"] = c.actions;
    o["labels"] = c.labels;
    return o;
}

ordered_json to_json(const std::vector<BindingConflict>& list) {
    ordered_json a = ordered_json::array();
    for (const auto& c : list)
        a.push_back(to_json(c));
    return a;
}

} // namespace ac::core::controls
