#pragma once
// The controls page's commands: the controls file's model with the attached controllers and the
// collisions (controls_get), writing a changed model back (controls_set), and the collisions alone
// (controls_conflicts).
#include <string>
#include <vector>

#include <ac/core/controls/model.hpp>
#include <ac/input/device_info.hpp>

#include "app/command.hpp"
#include "app/setup.hpp"

namespace app::controls {

// The controllers last seen: stored by the controller monitor or, while it does not run, by
// controls_get; read by the commands that write the controls file.
struct ControllerList {
    Locked<std::vector<ac::input::DeviceInfo>> devices;
};

// The connected-controller list the controls file is matched against, in list order.
std::vector<ac::core::controls::DeviceRef> device_refs(const std::vector<ac::input::DeviceInfo>& devices);

// The decoder of a `Controls` argument: its fault, or empty.
std::string check_controls(const Json& value);

Answer handle_controls_get(Call& call);
Answer handle_controls_set(Call& call);
Answer handle_controls_conflicts(Call& call);

// Controls presets: list them, load one over the controls file, save the controls file as one.
Answer handle_controls_presets(Call& call);
Answer handle_controls_apply(Call& call);
Answer handle_controls_save_preset(Call& call);

// The keyboard-assist app: its switch and whether it can run ({"enabled", "supported"}).
Json assist_info_value(AppState& state);
Answer handle_assist_info(Call& call);
Answer handle_assist_set(Call& call);

// Refreshes the app in the game folder with the current switch and, when the switch is on and the
// edit paths are known, adds its missing key bindings; failures are ignored (before a drive).
void refresh_assist_app(AppState& state, const std::filesystem::path& game_root,
                        const std::optional<EditPaths>& edit);

// The start-up step: the app refreshed in the settled game folder with the saved switch.
FeatureSetup assist_setup();

} // namespace app::controls
