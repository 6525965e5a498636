#pragma once
// Reading the game's controls file <docs>/cfg/controls.ini into the controls model.
//
// The layout the program uses: CONTROLLERS numbers the controllers (CON<n> name, __IGUID<n>
// instance GUID, PGUID<n> product GUID or "0"); STEER, the pedal sections THROTTLE, BRAKES,
// CLUTCH and HANDBRAKE, the action sections and SHIFTER bind to a controller through JOY (its
// number there) with AXLE, BUTTON or __CM_POV/__CM_POV_DIR, and to a key through KEY; HANDBRAKE is
// both a pedal and an action and shares one JOY. Everything else in the file is kept by the writer
// and ignored here.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ac/core/controls/model.hpp"
#include "ac/core/ini.hpp"

namespace ac::core::controls {

// <docs>/cfg/controls.ini
std::filesystem::path controls_ini_path(const std::filesystem::path& docs);

inline constexpr std::array<std::string_view, 4> kPedalIds{"THROTTLE", "BRAKES", "CLUTCH", "HANDBRAKE"};
// The forty actions of the model, in the order of its buttons.
std::span<const std::string_view> action_ids();

// One CON<n> entry of the CONTROLLERS section.
struct ListedController {
    std::int32_t index = 0;
    std::string name;
    std::optional<std::string> instance_guid; // none when missing, empty or "0"
    std::optional<std::string> product_guid;  // likewise
};

// The entries in file order (keys "CON" followed by an integer).
std::vector<ListedController> listed_controllers(const IniDocument& doc);

// The controller a section's JOY names: the listed entry of that number matched against the
// connected controllers (instance GUID, else name, else name or product GUID), the entry as written
// when none matches; without an entry of that number, the connected controller at that position.
// None when JOY is missing, not an integer, negative, or names nothing.
std::optional<DeviceRef> resolve_device(const IniSection& section,
                                        const std::vector<ListedController>& listed,
                                        const std::vector<DeviceRef>& connected);

// What a missing or unreadable file reads as.
Controls default_controls();

// The model of a parsed file. `connected` are the attached controllers in enumeration order.
Controls controls_from_ini(const IniDocument& doc, const std::vector<DeviceRef>& connected);

// The model of <docs>/cfg/controls.ini; never fails (a file that cannot be read gives the
// defaults) and never writes.
Controls read_controls(const std::filesystem::path& docs, const std::vector<DeviceRef>& connected);

// Value forms of the file (the text is trimmed first).
// An optional sign and decimal digits within 32 bits.
std::optional<std::int32_t> parse_ini_int(std::string_view text);
// A decimal number with optional point and exponent, or inf, infinity, nan in any case.
std::optional<double> parse_ini_number(std::string_view text);
// A virtual-key code: "0x"/"0X" and hexadecimal, else decimal; only 1..254.
std::optional<std::uint32_t> parse_key_code(std::string_view text);

// The integer value of a section's key (parse_ini_int), none when missing.
std::optional<std::int32_t> ini_get_int(const IniSection& section, std::string_view key);

} // namespace ac::core::controls
