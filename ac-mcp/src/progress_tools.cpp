// The measurement tools: the FPS log and the history of drives, read from the application data
// folder; nothing is changed.
#include <cmath>
#include <map>

#include "ac/mcp/tools.hpp"
#include "ac/telemetry/fps_log.hpp"
#include "ac/telemetry/history.hpp"

namespace ac::mcp {

namespace {

// A record of the telemetry library as the assistant writes it (keys sorted; non-finite numbers null).
json sorted(const nlohmann::ordered_json& v) { return json::parse(v.dump(-1, ' ', false, json::error_handler_t::replace)); }

} // namespace

ToolOutcome tool_get_last_fps(const ToolContext& ctx, const json&) {
    // Unlike tool_get_progress, a missing app folder is no error here: a default log stands in for
    // the file.
    const telemetry::FpsLog log = ctx.app_dir.empty() ? telemetry::FpsLog{} : telemetry::read_fps_log(ctx.app_dir);
    json out = sorted(telemetry::fps_log_json(log));
    if (!log.last_session && !log.last_tune)
        out["note"] = "Nothing measured yet. FPS is recorded after each session started from the launcher, or run "
                      "Auto-tune in Settings \u2192 Graphics.";
    return out;
}

ToolOutcome tool_get_progress(const ToolContext& ctx, const json& args) {
    if (ctx.app_dir.empty()) return std::unexpected(std::string("App folder not found."));
    const auto entries = telemetry::read_history(ctx.app_dir);
    if (entries.empty())
        return json{{"sessions", json::array()},
                    {"note", "No sessions yet. Sessions started from Vyre Ridirad Aduvode are recorded."}};
    // Limits only the list of sessions in the reply; the totals and bests below run over the whole
    // history.
    const std::size_t limit = limit_arg(args, "limit", 1, 100, 20);
    std::map<std::string, std::int64_t> per_car, per_track;
    std::uint64_t seconds = 0;
    for (const auto& e : entries) {
        // Added before the drift check, so sessions without a drift result still count towards the
        // hours.
        seconds += e.duration_secs;
        if (!e.drift) continue;
        // A name seen for the first time starts at 0, so a best is never below 0, even if the
        // car's only results are negative.
        auto& car = per_car[e.car_name];
        car = std::max(car, e.drift->points);
        auto& track = per_track[e.track_name];
        track = std::max(track, e.drift->points);
    }
    json sessions = json::array();
    // Taken from the front, in the order read_history gives them; a history shorter than the limit
    // is listed whole.
    for (std::size_t i = 0; i < entries.size() && i < limit; ++i) sessions.push_back(sorted(telemetry::entry_json(entries[i])));
    // Dividing by 360 gives tenths of an hour, which are rounded and then divided by 10: 5000
    // seconds are 13.9 tenths, so 14, shown as 1.4 hours. `total_sessions` counts the whole
    // history, not the sessions listed.
    return json{{"total_sessions", entries.size()},
                {"total_hours", std::round(static_cast<double>(seconds) / 360.0) / 10.0},
                {"best_drift_points_per_car", per_car},
                {"best_drift_points_per_track", per_track},
                {"sessions", sessions}};
}

} // namespace ac::mcp
