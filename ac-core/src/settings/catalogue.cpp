/*
 * Describes the built-in settings pages as data: groups of entries, each with a setting id, a
 * label, the kind of input it takes and a recommended value. A caller asks for a page by name, and
 * the matching builder assembles it anew from small helpers that fill in the optional parts.
 * Nothing here reads or writes a setting; the id strings are the link to the stored values.
 * Vectors keep the groups, entries and choices in the order written here. Some groups carry a
 * condition on the chosen input method, which is itself an entry on the controls page.
 */
#include "ac/core/settings/catalogue.hpp"

#include "ac/core/ini.hpp"

namespace ac::core {

namespace {

using Options = std::vector<std::pair<std::string, std::string>>;

// Bounds and step are in the unit of the stored value, and the unit text is only a label beside
// it. The final false is what sets this apart from percent().
SettingKind range(double min, double max, double step, std::string unit = {}) {
    return RangeKind{min, max, step, std::move(unit), false};
}

// The bounds stay fractions, not whole percents: percent(0, 2, 0.01) runs from 0 to 2 in 200
// steps, and its recommended value is written "1", not "100".
SettingKind percent(double min, double max, double step) {
    return RangeKind{min, max, step, {}, true};
}

// Each pair holds the stored value first and the label second. An entry's recommended value must
// be one of the stored values, such as "WHEEL" and not "Steering wheel".
SettingKind choice(Options options) { return ChoiceKind{std::move(options)}; }

// Entries of this kind give their recommended value as "0" or "1", not as true or false.
SettingKind boolean() { return BoolKind{}; }

// Short names that keep the tables below readable. `none` is needed where an entry has help text
// but no impact, because the impact argument comes before the help.
constexpr std::optional<Impact> none = std::nullopt;
constexpr std::optional<Impact> fps = Impact::Fps;
constexpr std::optional<Impact> drift = Impact::Drift;

// The recommended value is text for every kind, so a number is written as it would be stored.
// Nothing checks it against the kind: keep it inside the bounds and on a step, as with 1.75 in a
// range from 0.4 by 0.05. A null help leaves that field empty.
CatalogueEntry entry(const char* id, const char* label, SettingKind kind, const char* recommended,
                     std::optional<Impact> impact = std::nullopt, const char* help = nullptr) {
    CatalogueEntry e{id, label, std::move(kind), recommended, impact, std::nullopt};
    if (help) e.help = help;
    return e;
}

// Null is the way to leave out the description or the condition. A given input method makes the
// group depend on the input method setting holding exactly that text.
CatalogueGroup group(const char* id, const char* title, const char* description,
                     const char* input_method, std::vector<CatalogueEntry> entries) {
    CatalogueGroup g{id, title, std::nullopt, std::nullopt, std::move(entries)};
    if (description) g.description = description;
    // This id repeats the one of the "Input method" entry in controls_page. If one changes without
    // the other, the condition no longer refers to the setting that the player picks there.
    if (input_method) g.shown_when = VisibleIf{"ac:doc:controls:HEADER:INPUT_METHOD", std::string(input_method)};
    return g;
}

// One group selects the input method and the other four each depend on one of its values, with two
// of them sharing "WHEEL".
std::vector<CatalogueGroup> controls_page() {
    std::vector<CatalogueGroup> page;
    // This group has no condition, so it stays available whichever method is chosen; otherwise a
    // player could not switch back. Its stored values are the same strings that the later groups
    // pass as their input method.
    page.push_back(group("input", "Input device", nullptr, nullptr,
                         {entry("ac:doc:controls:HEADER:INPUT_METHOD", "Input method",
                                choice({{"WHEEL", "Steering wheel"}, {"X360", "Gamepad"}, {"KEYBOARD", "Keyboard & mouse"}}),
                                "WHEEL")}));
    // Most strengths here are fractions, but debouncing is a time in milliseconds and so uses
    // range() with steps of 5.
    page.push_back(group(
        "ffb", "Force feedback", "How the wheel talks to you. Slips are what you feel mid-drift.", "WHEEL",
        {
            entry("ac:doc:controls:STEER:FF_GAIN", "Gain", percent(0, 2, 0.01), "1", drift),
            entry("ac:doc:controls:STEER:FILTER_FF", "Filter", percent(0, 1, 0.01), "0"),
            entry("ac:doc:controls:FF_TWEAKS:MIN_FF", "Minimum force", percent(0, 0.3, 0.01), "0.05"),
            entry("ac:doc:controls:FF_ENHANCEMENT:SLIPS", "Slip effect", percent(0, 1, 0.01), "0", drift),
            entry("ac:doc:controls:FF_ENHANCEMENT:ROAD", "Road effect", percent(0, 1, 0.01), "0.5"),
            entry("ac:doc:controls:FF_ENHANCEMENT:CURBS", "Kerb effect", percent(0, 1, 0.01), "0.4"),
            entry("ac:doc:controls:FF_ENHANCEMENT:ABS", "ABS effect", percent(0, 1, 0.01), "0.25"),
            entry("ac:doc:controls:FF_ENHANCEMENT_2:UNDERSTEER", "Enhanced understeer", boolean(), "0"),
            entry("ac:doc:controls:STEER:DEBOUNCING_MS", "Debouncing", range(0, 100, 5, "ms"), "50"),
        }));
    // Shown under the same condition as the force feedback group, but its ids start with
    // "ac:sys:assetto_corsa" where that group's start with "ac:doc:controls".
    page.push_back(group(
        "wheel_system", "Wheel feel", "Gyro and soft lock make counter-steering feel natural.", "WHEEL",
        {
            entry("ac:sys:assetto_corsa:SOFT_LOCK:ENABLED", "Soft lock", boolean(), "0", drift,
                  "Stops the wheel at the car's real steering lock."),
            entry("ac:sys:assetto_corsa:FF_EXPERIMENTAL:ENABLE_GYRO", "Gyroscopic effect", boolean(), "0", drift,
                  "Helps the wheel self-align during slides."),
            entry("ac:sys:assetto_corsa:FF_EXPERIMENTAL:DAMPER_GAIN", "Damper gain", percent(0, 1, 0.01), "1"),
            entry("ac:sys:assetto_corsa:FF_EXPERIMENTAL:DAMPER_MIN_LEVEL", "Damper minimum", percent(0, 1, 0.01), "0"),
            entry("ac:sys:assetto_corsa:LOW_SPEED_FF:SPEED_KMH", "Low-speed FFB below", range(0, 20, 0.5, "km/h"), "3"),
            entry("ac:sys:assetto_corsa:LOW_SPEED_FF:MIN_VALUE", "Low-speed FFB level", percent(0, 1, 0.01), "0.01"),
        }));
    // Gamma is a plain factor from 1 to 4 and not a share of something, so it uses range() without
    // a unit while its neighbours use percent().
    page.push_back(group(
        "gamepad", "Gamepad",
        "Tuned for drifting: lower filter and a bit of speed sensitivity keep counter-steer quick.", "X360",
        {
            entry("ac:doc:controls:X360:STEER_THUMB", "Steering stick", choice({{"LEFT", "Left"}, {"RIGHT", "Right"}}), "LEFT"),
            entry("ac:doc:controls:X360:STEER_SPEED", "Steering speed", percent(0, 1, 0.01), "0.2", drift),
            entry("ac:doc:controls:X360:STEER_GAMMA", "Steering gamma", range(1, 4, 0.05), "2", drift),
            entry("ac:doc:controls:X360:STEER_FILTER", "Steering filter", percent(0, 1, 0.01), "0.7", drift),
            entry("ac:doc:controls:X360:SPEED_SENSITIVITY", "Speed sensitivity", percent(0, 1, 0.01), "0.2", drift),
            entry("ac:doc:controls:X360:STEER_DEADZONE", "Deadzone", percent(0, 0.5, 0.01), "0"),
            entry("ac:doc:controls:X360:RUMBLE_INTENSITY", "Rumble", percent(0, 1, 0.01), "0.8"),
        }));
    // The speeds are multipliers without a unit. Their lower bounds are above zero, so none of
    // them can be set to 0 from this page.
    page.push_back(group(
        "keyboard", "Keyboard & mouse", nullptr, "KEYBOARD",
        {
            entry("ac:doc:controls:KEYBOARD:STEERING_SPEED", "Steering speed", range(0.4, 3, 0.05), "1.75"),
            entry("ac:doc:controls:KEYBOARD:STEERING_OPPOSITE_DIRECTION_SPEED", "Counter-steer speed",
                  range(1, 5, 0.05), "2.5", drift),
            entry("ac:doc:controls:KEYBOARD:STEER_RESET_SPEED", "Return to center speed", range(0.5, 5, 0.05), "1.8"),
            entry("ac:doc:controls:KEYBOARD:MOUSE_STEER", "Mouse steering", boolean(), "0"),
        }));
    return page;
}

// Neither group has a condition, so the page is the same for every input method.
std::vector<CatalogueGroup> camera_page() {
    std::vector<CatalogueGroup> page;
    // "Lock to horizon" passes `none` to reach the help argument; its neighbours without help
    // simply leave the impact out.
    page.push_back(group(
        "cockpit", "Cockpit camera", nullptr, nullptr,
        {
            entry("ac:doc:camera_onboard:MODE:FOV", "Field of view", range(10, 120, 1, "°"), "56", drift),
            entry("ac:doc:camera_onboard:MODE:IS_WORLD_ALIGNED", "Lock to horizon", boolean(), "0", none,
                  "Keeps the horizon level when the car rolls."),
            entry("ac:doc:camera_onboard:ROTATION:SPEED", "Glance speed", range(1, 50, 1), "20"),
            entry("ac:doc:camera_onboard:ROTATION:HEAD_MAX_DEGREES", "Glance angle", range(10, 90, 1, "°"), "60"),
        }));
    page.push_back(group("hud", "HUD & units", nullptr, nullptr,
                         {
                             entry("ac:doc:gameplay:VIRTUAL_MIRROR:ACTIVE", "Virtual mirror", boolean(), "1"),
                             entry("ac:doc:gameplay:OPTIONS:USE_MPH", "Use mph", boolean(), "0"),
                         }));
    return page;
}

// The largest page. The `fps` mark is on the entries presented as costing or limiting frame rate,
// and an entry carries one mark at most: smoke quality has `drift`, so it cannot show `fps` as
// well.
std::vector<CatalogueGroup> graphics_page() {
    std::vector<CatalogueGroup> page;
    // The FPS limit is stored as a time per frame, so its choices come from fps_cap_options() and
    // not from a range of rates. A 0 there means unlimited, while a 0 for frame latency means the
    // driver default.
    page.push_back(group(
        "display", "Display", nullptr, nullptr,
        {
            entry("ac:doc:video:VIDEO:FULLSCREEN", "Fullscreen", boolean(), "1", none,
                  "Exclusive fullscreen is usually the fastest mode."),
            entry("ac:doc:video:VIDEO:VSYNC", "Vertical sync", boolean(), "0", fps,
                  "Removes tearing but caps FPS to the refresh rate and adds input lag."),
            entry("ac:doc:video:VIDEO:FPS_CAP_MS", "FPS limit", choice(fps_cap_options()), "0", fps),
            entry("ac:sys:graphics:DX11:MAXIMUM_FRAME_LATENCY", "Max frame latency", range(0, 4, 1, "frames"), "0", fps,
                  "Frames the GPU may queue. Lower = less input lag, higher = smoother on slow CPUs. 0 = driver "
                  "default."),
        }));
    // The stored value for "Off" differs by setting: "1" for anti-aliasing, "0" for anisotropic
    // filtering and "-1" for shadows. Copying a list from one entry to another would therefore
    // store the wrong value.
    page.push_back(group(
        "quality", "Quality", nullptr, nullptr,
        {
            entry("ac:doc:video:VIDEO:AASAMPLES", "Anti-aliasing (MSAA)",
                  choice({{"1", "Off"}, {"2", "2×"}, {"4", "4×"}, {"8", "8×"}}), "4", fps),
            entry("ac:doc:video:VIDEO:ANISOTROPIC", "Anisotropic filtering",
                  choice({{"0", "Off"}, {"2", "2×"}, {"4", "4×"}, {"8", "8×"}, {"16", "16×"}}), "8"),
            entry("ac:doc:video:VIDEO:SHADOW_MAP_SIZE", "Shadow resolution",
                  choice({{"-1", "Off"},
                          {"512", "512"},
                          {"1024", "1024"},
                          {"2048", "2048"},
                          {"3072", "3072"},
                          {"4096", "4096"},
                          {"8192", "8192"}}),
                  "2048", fps),
            entry("ac:doc:video:ASSETTOCORSA:WORLD_DETAIL", "World detail", choice(quality_level_options()), "4", fps),
            entry("ac:doc:video:EFFECTS:SMOKE", "Smoke quality", choice(quality_level_options()), "2", drift),
            entry("ac:doc:video:EFFECTS:RENDER_SMOKE_IN_MIRROR", "Smoke in mirrors", boolean(), "0", fps),
            entry("ac:doc:video:EFFECTS:MOTION_BLUR", "Motion blur", range(0, 12, 1), "0", fps),
        }));
    // The first entry is the main switch, yet the others carry no condition on it, since
    // conditions exist only per group and only for the input method.
    page.push_back(group(
        "post", "Post-processing", "Turning post-processing off is one of the biggest FPS wins.", nullptr,
        {
            entry("ac:doc:video:POST_PROCESS:ENABLED", "Post-processing", boolean(), "1", fps),
            entry("ac:doc:video:POST_PROCESS:QUALITY", "Quality", choice(quality_level_options()), "4"),
            entry("ac:doc:video:POST_PROCESS:GLARE", "Glare", choice(quality_level_options()), "4"),
            entry("ac:doc:video:POST_PROCESS:DOF", "Depth of field", choice(quality_level_options()), "0"),
            entry("ac:doc:video:POST_PROCESS:RAYS_OF_GOD", "Sun rays", boolean(), "1"),
            entry("ac:doc:video:POST_PROCESS:HEAT_SHIMMER", "Heat shimmer", boolean(), "0"),
            entry("ac:doc:video:POST_PROCESS:FXAA", "FXAA", boolean(), "1"),
        }));
    // A cube map has six faces, which is the upper bound of faces per frame; at the recommended 3,
    // a full refresh takes two frames. Both distances move in steps of 50 m, but the mirror
    // distance starts at 50 and cannot reach 0.
    page.push_back(group(
        "reflections", "Reflections & mirrors", "Reflections re-render the scene several times per frame.", nullptr,
        {
            entry("ac:doc:video:CUBEMAP:SIZE", "Reflection resolution",
                  choice({{"0", "Off"}, {"256", "256"}, {"512", "512"}, {"1024", "1024"}, {"2048", "2048"}}), "1024",
                  fps),
            entry("ac:doc:video:CUBEMAP:FACES_PER_FRAME", "Reflection faces per frame", range(0, 6, 1), "3", fps),
            entry("ac:doc:video:CUBEMAP:FARPLANE", "Reflection distance", range(0, 2000, 50, "m"), "600", fps),
            entry("ac:doc:video:MIRROR:HQ", "High quality mirrors", boolean(), "0", fps),
            entry("ac:doc:video:MIRROR:SIZE", "Mirror resolution",
                  choice({{"0", "Off"}, {"256", "Low"}, {"512", "Medium"}, {"1024", "High"}, {"2048", "Ultra"}}), "512",
                  fps),
            entry("ac:sys:assetto_corsa:MIRRORS:FAR_PLANE", "Mirror render distance", range(50, 2000, 50, "m"), "400",
                  fps),
        }));
    // The log entry is worded as "Disable", so its "1" means no log and the recommended "0" keeps
    // the log on.
    page.push_back(group(
        "system", "Game system", nullptr, nullptr,
        {
            entry("ac:doc:gameplay:PYTHON:ENABLE_PYTHON", "Python apps", boolean(), "1", fps,
                  "In-game Python apps cost CPU. Lua apps from CSP are not affected."),
            entry("ac:sys:assetto_corsa:LOG:SUPPRESS", "Disable game log", boolean(), "0", fps,
                  "Less disk activity while driving. Turn off when you need log.txt for troubleshooting."),
        }));
    return page;
}

std::vector<CatalogueGroup> audio_page() {
    std::vector<CatalogueGroup> page;
    // The last entry is the exception on this page: its stored value is already a percentage, from
    // 0 to 200 with "100" recommended, so it uses range() with a "%" label. With percent() its
    // bounds would have to be fractions.
    page.push_back(group(
        "levels", "Volume", nullptr, nullptr,
        {
            entry("ac:doc:audio:LEVELS:MASTER", "Master", percent(0, 1, 0.01), "1"),
            entry("ac:doc:audio:LEVELS:ENGINE", "Engine", percent(0, 1, 0.01), "1"),
            entry("ac:doc:audio:LEVELS:TYRES", "Tyres", percent(0, 1, 0.01), "0.8", drift),
            entry("ac:doc:audio:LEVELS:SURFACES", "Surfaces", percent(0, 1, 0.01), "1"),
            entry("ac:doc:audio:LEVELS:BRAKES", "Brakes", percent(0, 1, 0.01), "0.8"),
            entry("ac:doc:audio:LEVELS:WIND", "Wind", percent(0, 1, 0.01), "0.9"),
            entry("ac:doc:audio:LEVELS:OPPONENTS", "Other cars", percent(0, 1, 0.01), "0.9"),
            entry("ac:doc:audio:LEVELS:DIRT_BOTTOM", "Underbody & dirt", percent(0, 1, 0.01), "1"),
            entry("ac:doc:audio:LEVELS:UISOUNDS", "Game menus", percent(0, 1, 0.01), "0.7"),
            entry("ac:doc:audio:SKIDS:ENTRY_POINT", "Tyre squeal starts at", range(0, 200, 5, "%"), "100", drift,
                  "Lower = tyres squeal earlier in a slide."),
        }));
    return page;
}

} // namespace

// Shared by world detail, smoke, post-processing quality, glare and depth of field, so a change to
// this list changes all five entries.
Options quality_level_options() {
    return {{"0", "Off"}, {"1", "Very low"}, {"2", "Low"}, {"3", "Medium"}, {"4", "High"}, {"5", "Ultra"}};
}

// Pairs a frame time in milliseconds with the rate as its label: 200 FPS is stored as 5 and 60 FPS
// as about 16.67, in the text form of format_ini_float. "0" comes first and stands for no limit.
Options fps_cap_options() {
    Options options{{"0", "Unlimited"}};
    // The 1000.0 keeps the division in floating point. With whole numbers, 144 and 165 would both
    // give 6, and two labels would share one stored value.
    for (int rate : {60, 75, 90, 100, 120, 144, 165, 200, 240})
        options.emplace_back(format_ini_float(1000.0 / rate), std::to_string(rate) + " FPS");
    return options;
}

// Names must match exactly. An unknown name gives an empty optional, which a caller can tell apart
// from a page without groups. Each call builds a fresh copy, so a caller may change what it
// receives.
std::optional<std::vector<CatalogueGroup>> catalogue_page(std::string_view page) {
    if (page == "controls") return controls_page();
    if (page == "camera") return camera_page();
    if (page == "graphics") return graphics_page();
    if (page == "audio") return audio_page();
    return std::nullopt;
}

} // namespace ac::core
