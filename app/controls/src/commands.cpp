/*
 * Answers the commands that read, check, write and preset the controls, and keeps the
 * keyboard-assist switch in step with its app in the game folder and its key bindings. Most
 * handlers follow one path: edit_paths finds the files, the core library does the reading or
 * writing, and the result or its error becomes the answer. The controller list is shared state:
 * controls_get uses it or refreshes it, and controls_set reads it as it stands, so a controls_get
 * or a running monitor has to come first for a set to know the devices.
 */
#include "app/controls/commands.hpp"

#include "app/settings.hpp"

#include <ac/core/controls/assist.hpp>
#include <ac/core/controls/conflicts.hpp>
#include <ac/core/controls/json.hpp>
#include <ac/core/controls/presets.hpp>
#include <ac/core/controls/reader.hpp>
#include <ac/core/controls/writer.hpp>
#include <ac/core/csp/modules.hpp>
#include <ac/input/controllers.hpp>

namespace app::controls {

namespace cc = ac::core::controls;

// Keeps the order of the input, so a position in the result means the same device as in the given
// list.
std::vector<cc::DeviceRef> device_refs(const std::vector<ac::input::DeviceInfo>& devices) {
    std::vector<cc::DeviceRef> out;
    out.reserve(devices.size());
    for (const auto& d : devices)
        out.push_back(cc::DeviceRef{d.name, d.instance_guid, d.product_guid});
    return out;
}

// An empty string means that the value decodes; otherwise the decoder's message comes back. The
// decoded controls are dropped and nothing is written.
std::string check_controls(const Json& value) {
    auto decoded = cc::controls_from_json(value);
    return decoded ? std::string() : decoded.error();
}

namespace {

// The attached controllers. While the controller monitor runs, its list; otherwise a fresh look,
// which is stored for the commands that follow.
std::vector<ac::input::DeviceInfo> current_devices(AppState& state) {
    auto& list = state.feature<ControllerList>();
    // This flag is claimed before the monitor thread has opened anything, so a call in that short
    // gap gets the list as it was last stored.
    if (state.input_watching->load())
        return list.devices.get();
    std::vector<ac::input::DeviceInfo> found = ac::input::connected_device_list();
    list.devices.set(found);
    return found;
}

} // namespace

Answer handle_controls_get(Call& call) {
    auto paths = edit_paths(call.state());
    if (!paths)
        return std::unexpected(paths.error());
    // The assist app's keys are added before the file is read, so the answer carries them.
    if (call.state().settings.get().keyboard_assist)
        (void)cc::ensure_assist_key_bindings(*paths);
    // One list serves both the reading of the bindings and the "devices" part of the answer, so
    // the two cannot disagree when a controller is plugged in between.
    const auto devices = current_devices(call.state());
    const cc::Controls controls = cc::read_controls(paths->docs, device_refs(devices));
    const auto conflicts = cc::find_binding_conflicts(paths->docs);
    Json view = Json::object();
    view["controls"] = cc::to_json(controls);
    view["devices"] = ac::input::to_json(devices);
    view["conflicts"] = cc::to_json(conflicts);
    return view;
}

Answer handle_controls_set(Call& call) {
    auto controls = cc::controls_from_json(call.arg("controls"));
    if (!controls)
        return call.invalid("controls", controls.error());
    // Takes the stored list and does not look again, so the bindings are written against the
    // devices that the last controls_get or the monitor reported.
    const auto devices = call.state().feature<ControllerList>().devices.get();
    auto paths = edit_paths(call.state());
    if (!paths)
        return std::unexpected(paths.error());
    if (auto written = cc::write_controls(*paths, *controls, device_refs(devices)); !written)
        return std::unexpected(written.error().text());
    // The conflicts are looked up after the write, so the answer describes the new bindings.
    return cc::to_json(cc::find_binding_conflicts(paths->docs));
}

Answer handle_controls_conflicts(Call& call) {
    auto paths = edit_paths(call.state());
    // Without paths the answer is an empty list, where controls_get would give an error.
    if (!paths)
        return Json::array();
    return cc::to_json(cc::find_binding_conflicts(paths->docs));
}

Answer handle_controls_presets(Call& call) {
    auto paths = edit_paths(call.state());
    if (!paths)
        return std::unexpected(paths.error());
    return cc::to_json(cc::find_controls_presets(paths->docs));
}

Answer handle_controls_apply(Call& call) {
    const std::filesystem::path preset = call.path("path");
    auto paths = edit_paths(call.state());
    if (!paths)
        return std::unexpected(paths.error());
    if (auto loaded = cc::load_controls_preset(*paths, preset); !loaded)
        return std::unexpected(loaded.error());
    return Json(nullptr);
}

Answer handle_controls_save_preset(Call& call) {
    const std::string name = call.text("name");
    auto paths = edit_paths(call.state());
    if (!paths)
        return std::unexpected(paths.error());
    if (auto saved = cc::save_controls_preset(paths->docs, name); !saved)
        return std::unexpected(saved.error());
    return Json(nullptr);
}

Json assist_info_value(AppState& state) {
    const bool enabled = state.settings.get().keyboard_assist;
    const auto root = current_game_root(state);
    Json info = Json::object();
    info["enabled"] = enabled;
    // The folder is tested first, because csp_installed needs a root: no game folder means not
    // supported.
    info["supported"] = root && ac::core::csp_installed(*root);
    return info;
}

Answer handle_assist_info(Call& call) {
    return assist_info_value(call.state());
}

Answer handle_assist_set(Call& call) {
    const bool enabled = call.flag("enabled");
    // The switch changes only once it is saved: a switch that would be lost at the next start is
    // refused, and nothing is installed or written.
    auto saved = call.state().settings.with([&](Settings& s) -> std::expected<void, std::string> {
        // The change is made in a copy, so a failed save leaves s as it was.
        Settings next = s;
        next.keyboard_assist = enabled;
        if (auto r = save_settings(next); !r)
            return r;
        s = std::move(next);
        return {};
    });
    if (!saved)
        return std::unexpected(saved.error());
    // Without a game folder the switch is still saved and the install is skipped.
    if (auto root = current_game_root(call.state())) {
        if (auto installed = cc::install_assist_app(*root, enabled); !installed)
            return std::unexpected(installed.error());
    }
    // Bindings are only ever added here; switching off leaves those in the file alone.
    if (enabled) {
        if (auto paths = edit_paths(call.state()))
            (void)cc::ensure_assist_key_bindings(*paths);
    }
    return assist_info_value(call.state());
}

void refresh_assist_app(AppState& state, const std::filesystem::path& game_root,
                        const std::optional<EditPaths>& edit) {
    // Read once, so the install and the bindings act on the same value of the switch.
    const bool enabled = state.settings.get().keyboard_assist;
    (void)cc::install_assist_app(game_root, enabled);
    if (enabled && edit)
        (void)cc::ensure_assist_key_bindings(*edit);
}

FeatureSetup assist_setup() {
    FeatureSetup step;
    // The settings are not in the state yet at this step: the saved switch is read again.
    step.with_game_folder = [](Context&, const std::filesystem::path& root) {
        (void)cc::install_assist_app(root, load_settings().keyboard_assist);
    };
    return step;
}

} // namespace app::controls
