#pragma once
// The drive preferences: the conditions and assists the player last chose, kept in session.json in
// the application's data folder and shared by the window and the assistant processes.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ac::core {

struct SessionPrefs {
    std::string mode = "practice";
    std::uint32_t duration = 0;
    double hour = 14.0;
    std::string weather = "3_clear";
    double ambient = 22.0;
    std::string track_state = "optimum";
    double wind = 0.0;
    double wind_dir = 0.0;
    bool penalties = false;
    bool auto_shifter = false;
    bool auto_clutch = true;
    bool auto_blip = false;
    bool ideal_line = false;
    std::uint8_t tc = 0;
    std::uint8_t abs = 0;
    double stability = 0.0;
    double fuel = 0.0;
    double damage = 0.0;
    double tyre_wear = 0.0;
    bool blankets = true;
    double slipstream = 1.0;

    bool operator==(const SessionPrefs&) const = default;
};

SessionPrefs default_session_prefs();

// Brings every field into its range (quarter hours, whole degrees, known words).
SessionPrefs normalize_session_prefs(SessionPrefs prefs);

// Sets the twelve assist fields of "drift", "gamer", "intermediate" or "pro" (exact, lower case);
// false and no change for any other name.
bool apply_assist_preset(SessionPrefs& prefs, std::string_view name);

// Decodes the JSON object form: known keys must hold a value of their kind (no null, integers in
// range and without fraction), other keys are skipped, missing keys take the defaults. Not
// normalized. The error names the offending key.
std::expected<SessionPrefs, std::string> session_prefs_from_json(const nlohmann::ordered_json& value);

// The JSON object with the 21 members in their fixed order.
nlohmann::ordered_json session_prefs_to_json(const SessionPrefs& prefs);

// The record stored as session.json in `folder`, normalized; none when the file is missing,
// unreadable, not valid UTF-8 or not a well-formed record as a whole.
std::optional<SessionPrefs> load_session_prefs(const std::filesystem::path& folder);

// Writes a normalized copy as session.json in `folder` (created when missing), replacing the file
// whole. The error is the text shown to the player.
std::expected<void, std::string> save_session_prefs(const std::filesystem::path& folder, const SessionPrefs& prefs);

} // namespace ac::core
