#pragma once
// The live controller monitor: while the controls page watches, a thread "input" polls the opened
// controllers about sixty times a second and pushes "input-state" when a state changed and
// "input-devices" at start and whenever the controller list changed.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include <ac/input/controllers.hpp>

#include "app/command.hpp"

namespace app::controls {

// The live state of one controller.
struct DeviceState {
    std::uint32_t index = 0;
    std::array<float, 8> axes{};    // 0..1; 0 for an axis the device lacks
    std::vector<bool> buttons;      // one per button of its DeviceInfo
    std::vector<std::int32_t> povs; // hundredths of a degree, -1 when centred
    std::array<bool, 8> known{};    // the axis has moved since the device was first read

    bool operator==(const DeviceState&) const = default;
};

Json to_json(const DeviceState& state);

// Reads every entry of the set once (acquiring where needed) and returns the states of the devices
// that could be read, in set order.
std::vector<DeviceState> read_states(ac::input::ControllerSet& set);

// What the monitor runs against; the clock and the sleep are replaced in tests.
struct MonitorEnv {
    AppState& state;
    WindowOps& window;
    EventFn emit;
    std::function<std::chrono::steady_clock::time_point()> now = [] {
        return std::chrono::steady_clock::now();
    };
    std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) {
        std::this_thread::sleep_for(d);
    };
};

// Stores the list for the controls commands and emits "input-devices" with it.
void emit_input_devices(const MonitorEnv& env, const std::vector<ac::input::DeviceInfo>& devices);

// The body of the thread "input". The caller has set input_watching; the monitor clears it when it
// ends, and runs again when watching was asked for while it was leaving.
void run_controller_monitor(const MonitorEnv& env);

Answer handle_input_watch(Call& call);
Answer handle_input_rescan(Call& call);

} // namespace app::controls
