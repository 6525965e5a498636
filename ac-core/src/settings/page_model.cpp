/*
 * Turns a built settings page into JSON, working down from page to groups to fields. Optional
 * parts that are absent are written as null rather than left out, so a reader finds the same keys
 * on every page, group and field. Keys come out in the order they are assigned, so moving a line
 * changes the output text.
 */
#include "ac/core/settings/page_model.hpp"

#include "ac/core/json.hpp"

namespace ac::core {

// Whatever isn't Fps is named "drift", so a further Impact value would need its own case here.
const char* impact_name(Impact impact) { return impact == Impact::Fps ? "fps" : "drift"; }

namespace {

// Both branches are wrapped in ordered_json because the conditional operator needs one common
// type.
ordered_json opt_string(const std::optional<std::string>& s) { return s ? ordered_json(*s) : ordered_json(nullptr); }

// Visitor for the kind of a field; "type" tells the reader which other keys to expect. A new kind
// needs an overload here, or the std::visit call won't compile.
struct KindValue {
    ordered_json operator()(const RangeKind& r) const {
        ordered_json o = ordered_json::object();
        o["type"] = "range";
        o["min"] = r.min;
        o["max"] = r.max;
        o["step"] = r.step ? ordered_json(*r.step) : ordered_json(nullptr);
        o["unit"] = r.unit;
        o["percent"] = r.percent;
        return o;
    }
    ordered_json operator()(const ChoiceKind& c) const {
        ordered_json o = ordered_json::object();
        o["type"] = "choice";
        ordered_json options = ordered_json::array();
        // Each option is a two-element array, value first and label second, so the options keep
        // their order and may repeat a label.
        for (const auto& [value, label] : c.options) options.push_back(ordered_json::array({value, label}));
        o["options"] = std::move(options);
        return o;
    }
    // The double braces matter: a list of pairs that begin with a string is read as an object,
    // which gives {"type":"text"}.
    ordered_json operator()(const TextKind&) const { return {{"type", "text"}}; }
    ordered_json operator()(const ScriptKind& s) const {
        ordered_json o = ordered_json::object();
        o["type"] = "script";
        o["file"] = s.file;
        o["dir"] = s.dir;
        return o;
    }
    ordered_json operator()(const BoolKind&) const { return {{"type", "bool"}}; }
};

ordered_json field_value(const SettingField& f) {
    ordered_json o = ordered_json::object();
    o["id"] = f.id;
    o["label"] = f.label;
    o["help"] = opt_string(f.help);
    o["kind"] = std::visit(KindValue{}, f.kind);
    o["value"] = f.value;
    o["default"] = opt_string(f.default_value);
    o["visible_if"] = write_visible_if(f.visible_if);
    o["impact"] = f.impact ? ordered_json(impact_name(*f.impact)) : ordered_json(nullptr);
    return o;
}

ordered_json group_value(const SettingGroup& g) {
    ordered_json o = ordered_json::object();
    o["id"] = g.id;
    o["title"] = g.title;
    o["description"] = opt_string(g.description);
    o["module"] = opt_string(g.module);
    o["visible_if"] = write_visible_if(g.visible_if);
    ordered_json fields = ordered_json::array();
    for (const auto& f : g.fields) fields.push_back(field_value(f));
    o["fields"] = std::move(fields);
    return o;
}

} // namespace

// Null here means there is no condition at all; null in "equals" means there is a condition, but
// without a value to compare with.
ordered_json write_visible_if(const std::optional<VisibleIf>& visible_if) {
    if (!visible_if) return nullptr;
    ordered_json o = ordered_json::object();
    o["id"] = visible_if->id;
    o["equals"] = opt_string(visible_if->equals);
    return o;
}

// An unavailable page still carries "groups", as an empty array when it has none, next to the
// message.
ordered_json settings_page_value(const SettingsPage& page) {
    ordered_json o = ordered_json::object();
    o["id"] = page.id;
    ordered_json groups = ordered_json::array();
    for (const auto& g : page.groups) groups.push_back(group_value(g));
    o["groups"] = std::move(groups);
    o["unavailable"] = opt_string(page.unavailable);
    return o;
}

std::string settings_page_json(const SettingsPage& page) { return dump_json(settings_page_value(page)); }

} // namespace ac::core
