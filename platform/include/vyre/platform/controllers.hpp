#pragma once
// Game controllers as the system offers them: a backend lists the attached controllers and opens
// them; an opened device reports its capabilities and its state in one fixed layout. The program
// uses the evdev backend; tests and the developer host use a scripted one.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vyre::platform {

// One attached controller as the backend reports it.
struct ControllerInstance {
    std::string instance_guid; // GUID text form, stable for the port it sits in
    std::string product_guid;  // GUID text form
    std::string name;
    std::string product_name;
};

struct ControllerCaps {
    std::array<bool, 8> axes{}; // X, Y, Z, Rx, Ry, Rz, slider 1, slider 2
    std::uint32_t buttons = 0;
    std::uint32_t povs = 0;
};

// The state of a controller: axes rescaled to 0..65535, hats in hundredths of a degree
// (0xFFFFFFFF when centred), buttons with the high bit set while pressed.
struct ControllerState {
    std::array<std::int32_t, 8> axes{};
    std::array<std::uint32_t, 4> povs{};
    std::array<std::uint8_t, 128> buttons{};
};

class ControllerDevice {
public:
    virtual ~ControllerDevice() = default;
    virtual ControllerCaps caps() = 0;
    virtual bool acquire() = 0;
    virtual void unacquire() = 0;
    // Reads the current state; false when the device cannot be read (unplugged, failing).
    virtual bool read(ControllerState& out) = 0;
};

class ControllerBackend {
public:
    virtual ~ControllerBackend() = default;
    // The attached game controllers, in a stable order.
    virtual std::vector<ControllerInstance> enumerate() = 0;
    // Opens one of them; null when it cannot be opened.
    virtual std::unique_ptr<ControllerDevice> open(const ControllerInstance& instance) = 0;
};

using ControllerBackendResult = std::expected<std::unique_ptr<ControllerBackend>, std::string>;
using ControllerBackendFactory = std::function<ControllerBackendResult()>;

// A backend played from a JSON script, read again at every enumeration and every read:
//   {"open_error": text or null, "devices": [{"name", "product_name", "instance_guid",
//    "product_guid", "axes": [8 bools], "buttons", "povs", "create_fails", "read_fails",
//    "state": {"axes": [8 ints], "buttons": [pressed indexes], "povs": [ints]}}]}
// `script` returns the script's text, or nothing when there is none (no devices then). A script
// that does not read lists no devices. A non-null "open_error" makes the factory fail with it.
ControllerBackendFactory scripted_controllers(std::function<std::optional<std::string>()> script);
// The same, read from a file.
ControllerBackendFactory scripted_controllers_file(std::filesystem::path file);

} // namespace vyre::platform
