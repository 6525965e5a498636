#pragma once
// What telemetry does around a drive: the FPS meter and the telemetry sampler while the game runs,
// and afterwards the recording file and the history line.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <ac/telemetry/fps_meter.hpp>
#include <ac/telemetry/history.hpp>
#include <ac/telemetry/recorder.hpp>
#include <ac/telemetry/sampler.hpp>
#include <nlohmann/json.hpp>

namespace app::telemetry {

// The meters of one drive: started before the game, stopped after it.
class DriveMeterSet {
public:
    DriveMeterSet(bool monitor_fps, bool record_telemetry, const ac::telemetry::Timing& timing);
    // Joins the FPS meter; its figures, or none.
    std::optional<ac::telemetry::FpsStats> stop_fps();
    // Joins the sampler and builds the recording; none without a sampler or with too few samples.
    std::optional<ac::telemetry::Recording> stop_recording();
    // Raises both stop flags without waiting; the results are dropped.
    void abandon();

private:
    ac::telemetry::FpsMeter fps_;
    ac::telemetry::TelemetrySampler sampler_;
};

std::shared_ptr<DriveMeterSet> start_drive_meters(bool monitor_fps, bool record_telemetry,
                                                  const ac::telemetry::Timing& timing = ac::telemetry::real_timing());

// One finished drive as the history sees it.
struct FinishedDrive {
    std::filesystem::path app_data;
    std::filesystem::path game_root; // for the car's and the track's display names
    std::string car_id;
    std::string track_id;
    std::optional<std::string> layout_id;
    std::string mode;                       // "practice", "drift" or "online"
    std::optional<std::string> server_name; // an online drive's server
    std::int64_t at = 0;
    std::uint64_t duration_secs = 0;
    std::optional<ac::telemetry::DriftScore> drift;
    std::optional<ac::telemetry::FpsStats> fps;
    const ac::telemetry::Recording* recording = nullptr;
};

// What the drive's outcome takes from the history step: both set only when the line was appended
// (the summary only with a recording).
struct HistoryStep {
    std::optional<std::int64_t> session_at;
    std::optional<nlohmann::ordered_json> summary;
};

// The history step: nothing without a drift score and a recording; otherwise the data folder is
// made, the recording written (then the summary computed) and the line appended. Any failure
// ends the step quietly: no line.
HistoryStep record_drive_history(const FinishedDrive& drive);

// The FPS log keeps the figures of the drive (a drive without figures leaves it as it was).
void record_drive_fps(const FinishedDrive& drive);

// The entry's display names: the car's name (its id when the folder does not read) and the
// layout's name (the track id when the folder does not read or no layout matches), with the
// server's name after " · " for an online drive.
std::string car_display_name(const std::filesystem::path& game_root, const std::string& car_id);
std::string track_display_name(const std::filesystem::path& game_root, const std::string& track_id,
                               const std::optional<std::string>& layout_id);

} // namespace app::telemetry
