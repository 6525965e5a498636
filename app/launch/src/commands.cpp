/*
 * Answers the front end's commands for drive preferences, weathers, the system check and the drive
 * outcome. Each handler decodes its argument if it takes one, calls the launch or core function
 * that does the work, and encodes the result as JSON. A null or empty answer means there is
 * nothing to show; an error text means the request failed.
 */
#include "app/launch/commands.hpp"

#include "ac/core/root.hpp"
#include "ac/core/tracks.hpp"
#include "app/launch/preflight.hpp"
#include "app/launch/race_result.hpp"
#include "app/launch/session_prefs.hpp"
#include "app/settings.hpp"

namespace app::launch {
namespace fs = std::filesystem;

namespace {

// The prefs record from the command: an object, or its array form with the members in order.
std::expected<SessionPrefs, std::string> decode_prefs_arg(const Json& v) {
    if (!v.is_array()) return session_prefs_from_json(v);
    static constexpr const char* keys[] = {"mode",       "duration", "hour",     "weather",   "ambient",     "trackState",
                                           "wind",       "windDir",  "penalties", "autoShifter", "autoClutch", "autoBlip",
                                           "idealLine",  "tc",       "abs",      "stability", "fuel",        "damage",
                                           "tyreWear",   "blankets", "slipstream"};
    constexpr std::size_t n = std::size(keys);
    // Also keeps keys[i] in range below. A shorter array is let through: three elements give an
    // object with only mode, duration and hour, and session_prefs_from_json decides about the
    // absent rest.
    if (v.size() > n)
        return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected struct SessionPrefs with " +
                               std::to_string(n) + " elements");
    Json obj = Json::object();
    for (std::size_t i = 0; i < v.size(); ++i) obj[keys[i]] = v[i];
    return session_prefs_from_json(obj);
}

} // namespace

// An empty string means the value decodes; otherwise it is the decoder's error text.
std::string check_session_prefs(const Json& v) {
    auto p = decode_prefs_arg(v);
    return p ? std::string() : p.error();
}

// A data folder that cannot be found counts as no saved preferences here, while saving reports it
// as an error.
Answer handle_session_prefs_get(Call&) {
    auto dir = app_data_dir();
    if (!dir) return Json(nullptr);
    auto prefs = load_session_prefs(*dir);
    if (!prefs) return Json(nullptr);
    return session_prefs_to_json(*prefs);
}

Answer handle_session_prefs_set(Call& call) {
    // Decoded before the folder is looked up, so a bad argument never reaches the saved file.
    auto prefs = decode_prefs_arg(call.arg("prefs"));
    if (!prefs) return call.invalid("prefs", prefs.error());
    auto dir = app_data_dir();
    if (!dir) return std::unexpected(dir.error());
    if (auto r = save_session_prefs(*dir, *prefs); !r) return std::unexpected(r.error());
    return Json(nullptr);
}

Answer handle_weathers(Call& call) {
    Json out = Json::array();
    auto root = current_game_root(call.state());
    // Without a game folder the list is empty rather than an error.
    if (!root) return out;
    for (const auto& w : ac::core::list_weathers(*root)) {
        Json j;
        j["id"] = w.id;
        j["name"] = w.name;
        j["temperature_coeff"] = w.temperature_coeff; // the writer turns a non-finite value into null
        out.push_back(std::move(j));
    }
    return out;
}

Answer handle_preflight(Call& call) {
    return preflight_report_to_json(run_system_checks(current_game_root(call.state())));
}

// Answers only after the installer has finished, with the report taken afterwards, so the front
// end can replace its old one.
Answer handle_apply_fix(Call& call) {
    auto fix = fix_from_word(call.text("fix"));
    if (!fix) return call.invalid("fix", "unknown fix");
    auto report = install_redistributable(*fix, current_game_root(call.state()), system_fix_runner(), default_system_probe());
    if (!report) return std::unexpected(report.error());
    return preflight_report_to_json(*report);
}

Answer handle_take_outcome(Call& call) {
    auto outcome = call.state().outcome.take();
    if (!outcome) return Json(nullptr);
    return outcome_to_json(*outcome);
}

} // namespace app::launch
