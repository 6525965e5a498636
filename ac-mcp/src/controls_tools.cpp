// The controls tools: the wheel, pedal and H-shifter setup of the game's controls file, read and
// changed through the controls model; button bindings are shown, never changed here.
#include <algorithm>
#include <cmath>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "ac/core/controls/json.hpp"
#include "ac/core/controls/presets.hpp"
#include "ac/core/controls/reader.hpp"
#include "ac/core/controls/writer.hpp"
#include "ac/core/error.hpp"
#include "ac/core/json.hpp"
#include "ac/input/controllers.hpp"
#include "ac/mcp/tools.hpp"
#include "text.hpp"

namespace ac::mcp {

namespace ctl = core::controls;

namespace {

// The position is the axis number stored in a binding and the index into
// ConnectedController::axes, so the order must stay the same as there.
constexpr const char* kAxisNames[] = {"X", "Y", "Z", "Rx", "Ry", "Rz", "Slider 1", "Slider 2"};

// Goes through text, so the result is this server's own json with sorted keys, whatever type
// to_json returns.
json controls_json(const ctl::Controls& c) { return json::parse(ctl::to_json(c).dump()); }

// A number clamped at 0 and `max`, then cut toward zero.
std::uint32_t percent(double v, double max = 100) {
    // NaN has to be caught before the cast, since converting it to an integer is undefined. With
    // the default maximum, -5 gives 0, 37.9 gives 37 and 250 gives 100.
    if (std::isnan(v) || v <= 0) return 0;
    return static_cast<std::uint32_t>(std::trunc(std::min(v, max)));
}

// std::clamp would hand NaN back unchanged, because every comparison with it is false; here it
// becomes the lowest gamma.
double gamma_of(double v) { return std::isnan(v) ? 0.2 : std::clamp(v, 0.2, 20.0); }

// The pointer refers into `o` and is valid only while `o` lives unchanged. Null means that the key
// is absent or `o` is no object; a member holding JSON null still gives a pointer.
const json* member(const json& o, const char* key) {
    if (!o.is_object()) return nullptr;
    auto it = o.find(key);
    return it == o.end() ? nullptr : &*it;
}

} // namespace

// Works in three steps: the axis name gives an index, `device` narrows the attached controllers to
// exactly one, and that one must have the axis. Without a text in `axis` the answer is Keep, so
// `device` alone changes nothing.
std::expected<AxisChange, std::string> resolve_axis_binding(const json& arg, const std::vector<ConnectedController>& connected) {
    const json* axis = member(arg, "axis");
    if (!axis || !axis->is_string()) return AxisChange{};
    const std::string text = axis->get<std::string>();
    // Decided before any controller is looked up, so a binding can be cleared with nothing
    // attached.
    if (ctl::equal_ignoring_ascii_case(text, "none")) return AxisChange{AxisChange::Clear, {}};
    std::optional<std::uint8_t> index;
    // The match ignores ASCII case: "rx" gives index 3.
    for (std::uint8_t i = 0; i < 8; ++i)
        if (ctl::equal_ignoring_ascii_case(text, kAxisNames[i])) index = i;
    if (!index) {
        std::string names;
        for (const char* n : kAxisNames) names += (names.empty() ? "" : ", ") + std::string(n);
        return std::unexpected("Unknown axis " + text + ". Use one of: " + names);
    }
    std::vector<const ConnectedController*> candidates;
    const json* device = member(arg, "device");
    // A named device may be a gamepad and matches on part of either name. Without a name, gamepads
    // are left out, so that an attached wheel is still the single candidate beside one.
    if (device && device->is_string()) {
        const std::string want = text::unicode_lower(device->get<std::string>());
        for (const auto& c : connected)
            if (text::unicode_lower(c.name).find(want) != std::string::npos || text::unicode_lower(c.product_name).find(want) != std::string::npos)
                candidates.push_back(&c);
    } else {
        for (const auto& c : connected)
            if (!c.is_gamepad) candidates.push_back(&c);
    }
    if (candidates.empty())
        return std::unexpected(std::string("No matching controller is connected. Check get_status \u2192 connected_controllers."));
    // Two matches are refused instead of taking the first, because the binding would otherwise
    // depend on the order of the list. The names in the message let the caller repeat the request
    // with a narrower `device`.
    if (candidates.size() > 1) {
        std::string names;
        for (const auto* c : candidates) names += (names.empty() ? "" : ", ") + c->name;
        return std::unexpected("Several controllers match; pass `device`: " + names);
    }
    const ConnectedController& c = *candidates.front();
    if (!c.axes[*index]) return std::unexpected(c.name + " has no " + kAxisNames[*index] + " axis.");
    // The name and both GUIDs are copied into the binding, so it does not depend on `connected`
    // afterwards.
    return AxisChange{AxisChange::Set, ctl::AxisBinding{ctl::DeviceRef{c.name, c.instance_guid, c.product_guid}, *index}};
}

namespace {

// Keep falls through both tests and leaves the binding as it was read.
void apply_change(std::optional<ctl::AxisBinding>& binding, const AxisChange& change) {
    if (change.kind == AxisChange::Clear) binding.reset();
    else if (change.kind == AxisChange::Set) binding = change.binding;
}

// Reduces the attached controllers to the references that the controls reader and writer take.
std::vector<ctl::DeviceRef> refs(const std::vector<ConnectedController>& list) {
    std::vector<ctl::DeviceRef> out;
    for (const auto& c : list) out.push_back(ctl::DeviceRef{c.name, c.instance_guid, c.product_guid});
    return out;
}

} // namespace

std::vector<ConnectedController> list_connected_controllers() {
    std::vector<ConnectedController> out;
    // Filled by position, so the order of the values must follow the fields of
    // ConnectedController.
    for (const auto& d : input::connected_device_list())
        out.push_back({d.name, d.product_name, d.instance_guid, d.product_guid, d.axes, d.is_gamepad});
    return out;
}

ToolOutcome tool_get_controls(const ToolContext& ctx, const json&) {
    const auto connected = list_connected_controllers();
    auto paths = context_edit_paths(ctx);
    if (!paths) return std::unexpected(paths.error());
    const ctl::Controls c = ctl::read_controls(paths->docs, refs(connected));
    json names = json::array();
    for (const auto& d : connected) names.push_back(d.name);
    return json{{"controls", controls_json(c)}, {"connected_controllers", names}};
}

// Reads the setup into `c`, changes that copy and writes it once at the end. An error in any
// argument returns before the write, so a request with one wrong pedal leaves the file untouched,
// even if its steering part was valid.
ToolOutcome tool_update_controls(const ToolContext& ctx, const json& args) {
    auto paths = context_edit_paths(ctx);
    if (!paths) return std::unexpected(paths.error());
    const auto connected = list_connected_controllers();
    ctl::Controls c = ctl::read_controls(paths->docs, refs(connected));

    if (const json* steering = member(args, "steering")) {
        auto change = resolve_axis_binding(*steering, connected);
        if (!change) return std::unexpected(change.error());
        apply_change(c.steer.binding, *change);
        if (steering->is_object()) {
            // A value that is not a number counts as absent, so the stored setting stays.
            auto num = [&](const char* key) -> std::optional<double> {
                const json* v = member(*steering, key);
                return v && v->is_number() ? std::optional(v->get<double>()) : std::nullopt;
            };
            // `percent` serves here only to cut the fraction and keep the value within 32 bits;
            // the clamp then sets the real range. 900.7 gives 900, -5 gives 0 and then 40, and
            // 20000 gives 9000.
            if (auto v = num("lock")) c.steer.lock = std::clamp<std::uint32_t>(percent(*v, 4294967295.0), 40, 9000);
            if (auto v = num("gamma")) c.steer.gamma = gamma_of(*v);
            if (auto v = num("scale")) c.steer.scale = percent(*v);
            if (auto v = num("filter")) c.steer.filter = percent(*v);
            if (auto v = num("speed_sensitivity")) c.steer.speed_sensitivity = percent(*v);
            if (const json* v = member(*steering, "invert"); v && v->is_boolean()) c.steer.invert = v->get<bool>();
        }
    }
    if (const json* pedals = member(args, "pedals"); pedals && pedals->is_array()) {
        // Entries apply in order to the same copy, so a second entry for a pedal builds on the
        // first.
        for (const json& e : *pedals) {
            const json* idv = member(e, "id");
            const std::string id = idv && idv->is_string() ? idv->get<std::string>() : std::string();
            // The id must match exactly, case included. An entry without a text id looks for an
            // empty one, and fails when no pedal has it.
            auto it = std::find_if(c.pedals.begin(), c.pedals.end(), [&](const ctl::Pedal& p) { return p.id == id; });
            if (it == c.pedals.end()) return std::unexpected("Unknown pedal " + id);
            auto change = resolve_axis_binding(e, connected);
            if (!change) return std::unexpected(change.error());
            apply_change(it->binding, *change);
            auto num = [&](const char* key) -> std::optional<double> {
                const json* v = member(e, key);
                return v && v->is_number() ? std::optional(v->get<double>()) : std::nullopt;
            };
            if (auto v = num("from")) it->from = percent(*v);
            if (auto v = num("to")) it->to = percent(*v);
            // Checked after both values are merged, so a lone `to` is compared with the stored
            // `from`: with 20 stored, a `to` of 10 is refused and 20 is accepted.
            if (it->to < it->from) return std::unexpected(id + ": `to` must be at least `from`");
            if (auto v = num("gamma")) it->gamma = gamma_of(*v);
            if (const json* v = member(e, "invert"); v && v->is_boolean()) it->invert = v->get<bool>();
        }
    }
    if (const json* v = member(args, "h_shifter"); v && v->is_boolean()) c.shifter.active = v->get<bool>();
    if (auto written = ctl::write_controls(*paths, c, refs(connected)); !written)
        return std::unexpected(core::fmt_core_error(written.error()));
    // The answer shows the copy that was handed to the writer; the file is not read again.
    return json{{"controls", controls_json(c)}, {"note", change_notice(ctx, true)}};
}

ToolOutcome tool_list_controls_presets(const ToolContext& ctx, const json&) {
    auto paths = context_edit_paths(ctx);
    if (!paths) return std::unexpected(paths.error());
    json presets = json::array();
    for (const auto& p : ctl::find_controls_presets(paths->docs))
        presets.push_back(json{{"name", p.name}, {"saved_by_player", p.user}});
    return json{{"presets", presets}};
}

// The name is compared without regard to ASCII case and the first match is loaded. The answer
// gives the preset's own spelling, not the caller's.
ToolOutcome tool_apply_controls_preset(const ToolContext& ctx, const json& args) {
    auto name = text_arg(args, "name");
    if (!name) return std::unexpected(std::string("name is required"));
    auto paths = context_edit_paths(ctx);
    if (!paths) return std::unexpected(paths.error());
    for (const auto& p : ctl::find_controls_presets(paths->docs)) {
        if (!ctl::equal_ignoring_ascii_case(p.name, *name)) continue;
        if (auto loaded = ctl::load_controls_preset(*paths, p.path); !loaded) return std::unexpected(loaded.error());
        return json{{"loaded", p.name}, {"note", change_notice(ctx, true)}};
    }
    // Reached only when no name matched: a match returns from inside the loop, whether loading
    // worked or failed.
    return std::unexpected("No preset named \u201C" + *name + "\u201D. Use list_controls_presets.");
}

} // namespace ac::mcp
