#pragma once
// The opened game controllers: a set that is refreshed when devices come and go, keeping the
// devices that stay attached open, and described as DeviceInfo values.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vyre/platform/controllers.hpp>

#include "ac/input/device_info.hpp"

namespace ac::input {

struct ControllerEntry {
    DeviceInfo info;
    std::unique_ptr<vyre::platform::ControllerDevice> device;
    bool acquired = false;
    std::array<bool, 8> known{};                         // set by the monitor
    std::optional<std::array<std::int32_t, 8>> baseline; // the first axis values read
};

// Belongs to the thread that opened it; several sets may be open at once on different threads.
struct ControllerSet {
    std::unique_ptr<vyre::platform::ControllerBackend> backend;
    std::vector<ControllerEntry> controllers;

    ControllerSet() = default;
    ControllerSet(ControllerSet&&) = default;
    ControllerSet& operator=(ControllerSet&&) = default;
    ~ControllerSet();
};

// The backend every later open_controllers uses (the evdev one unless replaced; the developer
// host and tests install a scripted one).
void set_controller_backend(vyre::platform::ControllerBackendFactory factory);

// Opens the backend and runs one refresh; fails only when the backend cannot be opened.
std::expected<ControllerSet, std::string> open_controllers();
// Lists the attached controllers again: entries of devices still attached (same instance GUID)
// are kept with their device and monitor state, new ones are opened, gone ones released. Every
// listed device takes an index, also one that could not be opened.
void enumerate_controllers(ControllerSet& set);
std::vector<DeviceInfo> list_device_infos(const ControllerSet& set);
void close_controllers(ControllerSet& set);
// Opens, lists and closes at once; an empty list when the backend cannot be opened.
std::vector<DeviceInfo> connected_device_list();

// Compact JSON text of the list ("[]" when empty).
std::string serialize_device_infos(const std::vector<DeviceInfo>& list);

// "Controller (...)": the name a gamepad gets.
bool is_gamepad_name(std::string_view name);
// The GUID text form: 8-4-4-4-12 upper-case hex digits, no braces.
std::string guid_text(std::uint32_t data1, std::uint16_t data2, std::uint16_t data3,
                      const std::array<std::uint8_t, 8>& data4);

} // namespace ac::input
