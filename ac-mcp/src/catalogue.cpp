/*
 * Builds the announced tool list as a JSON array. Small helpers each return the JSON Schema
 * fragment of one argument; the fragments are gathered into a properties object, closed by
 * build_input_schema, and wrapped by build_tool_entry with the texts and behaviour hints. Nothing
 * is kept between calls except constant texts and the axis list. The ranges and names written here
 * are repeated in the tools' own code, so a change on one side needs the same change on the other.
 */
#include "ac/mcp/catalogue.hpp"

namespace ac::mcp {

// A null `properties` becomes an empty object, so the schema has a "properties" object even for a
// tool without arguments. Both parameters are taken by value, which lets callers pass temporaries.
json build_input_schema(json properties, std::vector<std::string> required) {
    // An empty `required` is written as [] and not left out. With additionalProperties false, a
    // misspelt argument name breaks the schema instead of passing as an unknown extra.
    return json{{"type", "object"},
                {"properties", properties.is_null() ? json::object() : std::move(properties)},
                {"required", required},
                {"additionalProperties", false}};
}

// Of the four hints only readOnlyHint differs between tools; the other three are fixed here for
// the whole catalogue. A tool that needs another value for one of them needs a new parameter.
json build_tool_entry(const std::string& name, const std::string& title, const std::string& description,
                      json input_schema, bool read_only) {
    // The doubled braces around the hints make a list of key and value pairs, which nlohmann::json
    // turns into an object. Keys come out sorted whatever order they are written in here.
    return json{{"name", name},
                {"title", title},
                {"description", description},
                {"inputSchema", std::move(input_schema)},
                {"annotations",
                 {{"readOnlyHint", read_only}, {"destructiveHint", false}, {"idempotentHint", true}, {"openWorldHint", false}}}};
}

namespace {

// Without a description the key is left out altogether, not written as null. The other helpers
// with a description parameter do the same.
json text_prop(const char* description = nullptr) {
    json p{{"type", "string"}};
    if (description) p["description"] = description;
    return p;
}
// The values become a JSON array in the order given. The schema type stays "string", so a choice
// such as "off" is sent as text and not as a boolean.
json enum_prop(std::vector<std::string> values, const char* description = nullptr) {
    json p{{"type", "string"}, {"enum", values}};
    if (description) p["description"] = description;
    return p;
}
json bool_prop(const char* description = nullptr) {
    json p{{"type", "boolean"}};
    if (description) p["description"] = description;
    return p;
}
// Both bounds are inclusive. `def` is an optional so that a default of 0 could still be told from
// no default; callers that want a description without a default pass std::nullopt in its place.
json int_prop(int min, int max, std::optional<int> def = std::nullopt, const char* description = nullptr) {
    json p{{"type", "integer"}, {"minimum", min}, {"maximum", max}};
    if (def) p["default"] = *def;
    if (description) p["description"] = description;
    return p;
}
// The bounds are taken as json so that each keeps the number type it was written with:
// num_prop(0.2, 20) gives the minimum 0.2 and the maximum 20, where a double parameter would print
// 20.0.
json num_prop(json min, json max) { return json{{"type", "number"}, {"minimum", std::move(min)}, {"maximum", std::move(max)}}; }

// The first eight names must match kAxisNames in the controls tools, where resolve_axis_binding
// looks them up without regard to case; a name added only here would be answered "Unknown axis".
// "none" is no axis: it clears the binding.
const std::vector<std::string> kAxes = {"X", "Y", "Z", "Rx", "Ry", "Rz", "Slider 1", "Slider 2", "none"};
constexpr const char* kAxisHelp = "Bind to this axis of `device` (\"none\" clears)";
// Matches resolve_axis_binding: without `device` it considers the controllers that are not
// gamepads, and it answers with an error when more than one of them is attached.
constexpr const char* kDeviceHelp = "Part of the controller name; may be omitted when one wheel is connected";

} // namespace

// The array keeps the order of the `add` calls below, so moving a call moves the tool in the list.
// A new tool needs an entry here and a branch for the same exact name in call_tool.
json mcp_tool_catalogue() {
    json tools = json::array();
    // The parameter order differs from build_tool_entry: read_only stands before the description,
    // which keeps the long text next to the schema. Leaving out `required` makes all the tool's
    // arguments optional.
    auto add = [&](const char* name, const char* title, bool read_only, const char* description, json props,
                   std::vector<std::string> required = {}) {
        tools.push_back(build_tool_entry(name, title, description, build_input_schema(std::move(props), std::move(required)),
                                         read_only));
    };
    // An empty object as properties, together with additionalProperties false, tells the client
    // that the tool takes no arguments.
    add("get_status", "Status", true,
        "Game folder, Custom Shaders Patch version, whether the game is running, content counts and connected "
        "controllers.",
        json::object());
    add("get_last_fps", "Last measured FPS", true,
        "FPS measured by the launcher: the last driving session (average, slowest 250 ms window, 1% low, car and "
        "track) and the last auto-tune (benchmark result per graphics profile, chosen profile, target). Use it "
        "before suggesting graphics changes.",
        json::object());
    // A single argument still needs the double braces: json{{"limit", x}} is an object with one
    // key, while json{"limit", x} would be an array of two elements.
    add("get_progress", "Drift progress", true,
        "The player's recent driving sessions (car, track, drift points, best combo, time drifting, average and "
        "max drift angle, top speed, FPS) and their best drift score per car and per track.",
        json{{"limit", int_prop(1, 100, 20)}});
    add("get_car_profiles", "Car profiles", true,
        "Cars that have their own profile (steering lock, force feedback, cockpit FOV, pedal calibration). A "
        "profile is applied only while that car is driven; other cars use the global settings.",
        json::object());
    // The order of work is spelled out in the description because the schema cannot express it:
    // the profile is taken from the values in force at the moment of the call, and the arguments
    // carry only the car id.
    add("save_car_profile", "Save car profile", false,
        "Saves the CURRENT steering lock, force feedback, cockpit FOV and pedal settings as the profile of one car. "
        "To build a profile: change the global settings (set_settings / update_controls) first, call this, then "
        "put the global values back if needed. Use list_cars for ids.",
        json{{"car_id", text_prop()}}, {"car_id"});
    add("delete_car_profile", "Delete car profile", false,
        "Removes a car's profile so it uses the global settings again.", json{{"car_id", text_prop()}}, {"car_id"});
    add("list_settings_pages", "List settings pages", true, "The settings pages and what each contains.",
        json::object());
    // Only `page` is required. `module` narrows the csp_all page, and the description shows the
    // form of the ids because the assistant has to take them from setting ids it has seen
    // elsewhere.
    add("get_settings", "Get settings", true,
        "All settings on one page with current value, default, type and allowed values. For csp_all pass `module` "
        "(see search_settings results) to keep it small.",
        json{{"page", enum_prop({"graphics", "controls", "audio", "camera", "csp_drift", "csp_perf", "csp_all"})},
             {"module", text_prop("csp_all only: CSP module name or id, e.g. `FFB Tweaks` or `ffb_tweaks` (ids are "
                                  "the second part of `csp:<id>:...`)")},
             {"changed_only", bool_prop("Only settings that differ from their default")}},
        {"page"});
    add("search_settings", "Search settings", true,
        "Find settings by words in their name, help text or group (all pages, including every CSP option).",
        json{{"query", text_prop("e.g. `smoke`, `vsync`, `force feedback`, `shadows`")},
             {"limit", int_prop(1, 100, 30)}},
        {"query"});
    // Each change is an object schema of its own, so it needs both `id` and `value` and allows no
    // other key. `value` is text for settings of any type: a number is sent as "90", not 90. One
    // call carries 1 to 50 changes.
    add("set_settings", "Change settings", false,
        "Change one or more settings by id. Every value is validated first; if any is invalid nothing is written. "
        "The original files are backed up on the first change.",
        json{{"changes", {{"type", "array"},
                          {"minItems", 1},
                          {"maxItems", 50},
                          {"items", build_input_schema(json{{"id", text_prop()}, {"value", text_prop()}}, {"id", "value"})}}}},
        {"changes"});
    add("apply_graphics_profile", "Apply graphics profile", false,
        "Apply a ready-made graphics profile: competitive (maximum FPS), balanced, or quality (strong GPUs). Also "
        "sets a few CSP options when CSP is installed.",
        json{{"profile", enum_prop({"competitive", "balanced", "quality"})}}, {"profile"});
    // `const` true makes the confirmation explicit: leaving `confirm` out or sending false does
    // not satisfy the schema.
    add("restore_original_settings", "Restore original settings", false,
        "Put back every settings file exactly as it was before Vyre Ridirad Aduvode (or an assistant) first "
        "changed it.",
        json{{"confirm", {{"type", "boolean"}, {"const", true}}}}, {"confirm"});
    add("get_controls", "Get wheel and pedal setup", true,
        "Steering (rotation, gamma, filter, speed sensitivity), pedal ranges and gamma, H-shifter, button bindings "
        "and the controllers connected now.",
        json::object());
    // All steering fields are optional, so one value can be changed alone. The ranges repeat the
    // clamps in tool_update_controls: 40 to 9000 for the lock, 0.2 to 20 for gamma, 0 to 100 for
    // the percentages.
    const json steering = build_input_schema(
        json{{"axis", enum_prop(kAxes, kAxisHelp)},
             {"device", text_prop(kDeviceHelp)},
             {"lock", int_prop(40, 9000, std::nullopt, "Degrees of rotation; must match the wheel driver")},
             {"gamma", num_prop(0.2, 20)},
             {"scale", int_prop(0, 100)},
             {"invert", bool_prop()},
             {"filter", int_prop(0, 100)},
             {"speed_sensitivity", int_prop(0, 100)}},
        {});
    // `id` is required because it selects the pedal to change. The schema bounds `from` and `to`
    // separately; that `to` is not below `from` is a rule between two fields, which
    // tool_update_controls checks.
    const json pedal = build_input_schema(json{{"id", enum_prop({"THROTTLE", "BRAKES", "CLUTCH", "HANDBRAKE"})},
                                               {"axis", enum_prop(kAxes, kAxisHelp)},
                                               {"device", text_prop(kDeviceHelp)},
                                               {"from", int_prop(0, 100)},
                                               {"to", int_prop(0, 100)},
                                               {"gamma", num_prop(0.2, 20)},
                                               {"invert", bool_prop()}},
                                          {"id"});
    // Steering is one object, but pedals is an array, so several pedals can be changed in one call
    // and written together.
    add("update_controls", "Tune wheel and pedals", false,
        "Change steering and pedal calibration, and which axis drives steering / each pedal. Only set `axis` when "
        "the player has confirmed the mapping (e.g. read it from the Controllers panel); otherwise ask them to bind "
        "it in Vyre Ridirad Aduvode's Controls page. Buttons are bound there too.",
        json{{"steering", steering}, {"pedals", {{"type", "array"}, {"items", pedal}}}, {"h_shifter", bool_prop()}});
    add("get_session_setup", "Get drive session setup", true,
        "What the Drive button will use: session mode, duration, time of day, weather, temperature (and the road "
        "temperature it gives), track grip, wind, and every assist. Also lists the available weathers, track grip "
        "levels and assist presets.",
        json::object());
    // Shared by traction_control and abs, so that both offer the same three levels.
    const std::vector<std::string> levels = {"off", "factory", "on"};
    // Everything is optional, since only the fields passed change. `wind_from` is text because it
    // takes either degrees or a compass point, and 0 is a valid duration with a meaning of its
    // own.
    add("update_session_setup", "Change drive session setup", false,
        "Change the conditions and assists used for the next drive. Only the fields you pass change. "
        "`assist_preset` is applied first, then individual assist fields.",
        json{{"mode", enum_prop({"free_roam", "drift_challenge"})},
             {"duration_minutes", int_prop(0, 600, std::nullopt, "0 = unlimited")},
             {"time", text_prop("Time of day HH:MM, 08:00..18:00")},
             {"weather", text_prop("Weather id or name from get_session_setup")},
             {"temperature_c", num_prop(0, 40)},
             {"track_grip", enum_prop({"optimum", "fast", "green", "slow", "old", "dusty"})},
             {"wind_kmh", num_prop(0, 40)},
             {"wind_from", text_prop("Degrees (0..359) or compass N, NE, E, SE, S, SW, W, NW")},
             {"penalties", bool_prop()},
             {"assist_preset", enum_prop({"drift", "gamer", "intermediate", "pro"})},
             {"auto_shifting", bool_prop()},
             {"auto_clutch", bool_prop()},
             {"auto_blip", bool_prop()},
             {"ideal_line", bool_prop()},
             {"traction_control", enum_prop(levels)},
             {"abs", enum_prop(levels)},
             {"stability_control_pct", num_prop(0, 100)},
             {"mechanical_damage_pct", num_prop(0, 100)},
             {"fuel_consumption_x", num_prop(0, 5)},
             {"tyre_wear_x", num_prop(0, 5)},
             {"slipstream_x", num_prop(0, 5)},
             {"tyre_blankets", bool_prop()}});
    add("list_controls_presets", "List controls presets", true, "Kunos wheel presets and setups the player saved.",
        json::object());
    add("apply_controls_preset", "Load controls preset", false,
        "Replace the current controls with a preset from list_controls_presets (the current file is backed up "
        "first).",
        json{{"name", text_prop()}}, {"name"});
    // The range 1 to 500 and the default 100 are the numbers tool_list_cars hands to limit_arg;
    // tool_list_tracks uses the same ones.
    add("list_cars", "List cars", true, "Installed cars (id, name, brand, power, weight, drift flag).",
        json{{"query", text_prop()}, {"drift_only", bool_prop()}, {"limit", int_prop(1, 500, 100)}});
    add("list_tracks", "List tracks", true, "Installed tracks and their layouts.",
        json{{"query", text_prop()}, {"limit", int_prop(1, 500, 100)}});
    return tools;
}

} // namespace ac::mcp
