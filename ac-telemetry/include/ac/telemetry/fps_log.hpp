#pragma once
// The FPS log `fps.json` in the application data folder: the figures of the last drive that
// measured any and the report of the last graphics auto-tune.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ac/telemetry/fps_meter.hpp"

namespace ac::telemetry {

// The graphics presets by level: 0 competitive, 1 balanced, 2 quality.
enum class GraphicsPreset : std::uint8_t { Competitive = 0, Balanced = 1, Quality = 2 };
std::string_view preset_name(GraphicsPreset p);
std::optional<GraphicsPreset> preset_from_name(std::string_view name);

struct SessionFps {
    FpsStats fps;
    std::string car_id;
    std::string track_id;
    std::optional<std::string> layout_id;
    std::int64_t at = 0;
    bool operator==(const SessionFps&) const = default;
};

struct TuneRun {
    GraphicsPreset profile = GraphicsPreset::Quality;
    FpsStats fps;
    bool passed = false;
    bool operator==(const TuneRun&) const = default;
};

struct TuneReport {
    std::uint32_t target = 0;
    std::vector<TuneRun> runs;
    std::optional<GraphicsPreset> chosen;
    bool reached = false;
    bool cancelled = false;
    bool operator==(const TuneReport&) const = default;
};

struct TuneEntry {
    TuneReport report;
    std::int64_t at = 0;
    bool operator==(const TuneEntry&) const = default;
};

struct FpsLog {
    std::optional<SessionFps> last_session;
    std::optional<TuneEntry> last_tune;
    bool operator==(const FpsLog&) const = default;
};

inline constexpr std::string_view kFpsLogFile = "fps.json";

// The JSON values (members in the file's order; compact in the command answers).
nlohmann::ordered_json fps_log_json(const FpsLog& log);
nlohmann::ordered_json tune_report_json(const TuneReport& r);

// The file's text: pretty, two-space indent, no final line break.
std::string write_fps_log(const FpsLog& log);

// The text read as a log; none when it breaks any rule (then the whole log reads as empty).
std::optional<FpsLog> parse_fps_log(std::string_view text);

// The folder's log; empty when the file is missing, unreadable, not UTF-8 or damaged.
FpsLog read_fps_log(const std::filesystem::path& app_data);

// Reads the log, lets `change` replace one member and writes it back whole (atomically). A file
// that exists but does not read is first kept aside beside itself, so the rewrite never destroys
// it. Failures are ignored.
void update_fps_log(const std::filesystem::path& app_data, const std::function<void(FpsLog&)>& change);

} // namespace ac::telemetry
