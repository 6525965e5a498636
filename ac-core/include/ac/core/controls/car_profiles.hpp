#pragma once
// Car profiles: one car's own steering lock, pedal calibration, force-feedback and field-of-view
// values, kept in car_profiles.json in the application data folder, taken from the game's files
// (capture) and written into them for a drive (apply).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ac/core/controls/model.hpp"
#include "ac/core/edit_paths.hpp"
#include "ac/core/json.hpp"
#include "ac/core/settings/apply.hpp"

namespace ac::core::controls {

struct PedalCal {
    std::string id; // THROTTLE, BRAKES, CLUTCH or HANDBRAKE
    std::uint32_t from = 0;
    std::uint32_t to = 100;
    double gamma = 1.0;

    bool operator==(const PedalCal&) const = default;
};

struct CarProfile {
    SettingPairs settings;             // [setting identifier, value]
    std::optional<std::uint32_t> lock; // degrees
    std::vector<PedalCal> pedals;
    std::int64_t saved_at = 0; // Unix seconds

    bool operator==(const CarProfile&) const = default;
};

// Car id (compared byte for byte) to its profile.
using CarProfiles = std::map<std::string, CarProfile>;

inline constexpr std::string_view car_profiles_file_name = "car_profiles.json";

// The store as its file holds it. A missing file reads as empty; a file that exists but is not a
// store (unreadable, not UTF-8, not strict JSON, a member of the wrong kind) also reads as empty,
// never partly, and is then reported as damaged so that a writer can set it aside first.
struct LoadedCarProfiles {
    CarProfiles profiles;
    bool damaged = false;
};
LoadedCarProfiles load_car_profiles(const std::filesystem::path& folder);
CarProfiles read_car_profiles(const std::filesystem::path& folder);
// The store read from text; none when the text is not a store.
std::optional<CarProfiles> parse_car_profiles(std::string_view text);

// The file's text: pretty JSON with a two-space indent, no final line break. A gamma that is not
// a finite number has no JSON form and is written as 1.0.
std::string car_profiles_text(const CarProfiles& profiles);
// Writes the whole store (the folder is made when missing); the OS error text on failure.
std::expected<void, std::string> write_car_profiles(const std::filesystem::path& folder,
                                                    const CarProfiles& profiles);

ordered_json to_json(const CarProfile& profile);
ordered_json to_json(const CarProfiles& profiles);

// The settings a car profile may carry, in capture order.
const std::vector<std::string>& car_profile_setting_ids();

// The player's current values: the table's settings that have a value, the steering lock and every
// pedal's calibration; saved_at 0. Never fails.
CarProfile capture_car_profile(const EditPaths& paths, const std::vector<DeviceRef>& connected);
// Writes the profile: its settings of the table (others ignored), then the lock (40..9000) and the
// pedals (from <= to <= 100, gamma 0.2..20) into controls.ini when it has either. Stops at the
// first failure.
std::expected<void, std::string> apply_car_profile(const EditPaths& paths, const CarProfile& profile,
                                                   const std::vector<DeviceRef>& connected);
// Removes the keys of these setting identifiers (of the table) from the player's files: what a
// profile wrote where the player had no value. Failures are ignored file by file.
void remove_setting_keys(const EditPaths& paths, const std::vector<std::string>& ids);

} // namespace ac::core::controls
