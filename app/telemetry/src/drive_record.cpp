/*
 * Runs the meters of a drive and afterwards stores what they measured. A DriveMeterSet is started
 * before the game and then either stopped, giving figures and a recording, or abandoned. The
 * caller puts those results into a FinishedDrive, from which record_drive_fps updates the FPS log
 * and record_drive_history writes the recording and the history line. The drive's `at` ties the
 * line to its recording file.
 */
#include "app/telemetry/drive_record.hpp"

#include <ac/core/cars.hpp>
#include <ac/core/tracks.hpp>
#include <ac/telemetry/fps_log.hpp>
#include <ac/telemetry/recording_file.hpp>

namespace app::telemetry {
namespace fs = std::filesystem;
namespace tel = ac::telemetry;

// A meter that was not asked for stays default-constructed, and the stop and abandon calls still
// go to it.
DriveMeterSet::DriveMeterSet(bool monitor_fps, bool record_telemetry, const tel::Timing& timing) {
    if (monitor_fps) fps_ = tel::start_fps_meter(timing);
    if (record_telemetry) sampler_ = tel::start_telemetry_sampler(timing);
}

std::optional<tel::FpsStats> DriveMeterSet::stop_fps() { return tel::stop_fps_meter(fps_); }

std::optional<tel::Recording> DriveMeterSet::stop_recording() {
    auto samples = sampler_.stop();
    // No samples means no recording; build_recording may also give none for what it gets.
    if (!samples) return std::nullopt;
    return tel::build_recording(*samples);
}

void DriveMeterSet::abandon() {
    fps_.abandon();
    sampler_.abandon();
}

std::shared_ptr<DriveMeterSet> start_drive_meters(bool monitor_fps, bool record_telemetry, const tel::Timing& timing) {
    return std::make_shared<DriveMeterSet>(monitor_fps, record_telemetry, timing);
}

std::string car_display_name(const fs::path& game_root, const std::string& car_id) {
    auto car = ac::core::read_car(game_root / "content" / "cars" / car_id);
    return car ? car->name : car_id;
}

std::string track_display_name(const fs::path& game_root, const std::string& track_id,
                               const std::optional<std::string>& layout_id) {
    auto track = ac::core::read_track(game_root / "content" / "tracks" / track_id);
    if (!track) return track_id;
    const std::string wanted = layout_id.value_or("");
    for (const auto& layout : track->layouts)
        if (layout.layout_id == wanted) return layout.name;
    return track_id;
}

void record_drive_fps(const FinishedDrive& d) {
    if (!d.fps) return;
    const tel::SessionFps figures{*d.fps, d.car_id, d.track_id, d.layout_id, d.at};
    // Sets last_session alone; the same log also holds the last tune, which finish_tune writes.
    tel::update_fps_log(d.app_data, [&](tel::FpsLog& log) { log.last_session = figures; });
}

HistoryStep record_drive_history(const FinishedDrive& d) {
    HistoryStep out;
    // Either a drift score or a recording is enough to go on; the step is skipped when both are
    // missing.
    if (!d.drift && d.recording == nullptr) return out;

    tel::Entry e;
    e.at = d.at;
    e.car_id = d.car_id;
    e.car_name = car_display_name(d.game_root, d.car_id);
    e.track_id = d.track_id;
    e.layout_id = d.layout_id;
    e.track_name = track_display_name(d.game_root, d.track_id, d.layout_id);
    if (d.server_name) e.track_name += " \u00b7 " + *d.server_name;
    e.mode = d.mode;
    e.duration_secs = d.duration_secs;
    e.drift = d.drift;
    e.fps = d.fps;

    std::error_code ec;
    fs::create_directories(d.app_data, ec);
    // The error code is tested, not the return value, which is also false when the folder already
    // exists.
    if (ec) return out;
    if (d.recording != nullptr) {
        // The recording goes first, so a line marked has_telemetry is not written unless its file
        // was.
        if (!tel::write_recording(d.app_data, d.at, *d.recording)) return out;
        e.has_telemetry = true;
        e.summary = tel::summarize_recording(*d.recording);
    }
    if (!tel::append_history_entry(d.app_data, e)) return out;
    // Set after the append succeeded, so a caller that gets session_at can find the line by it.
    out.session_at = d.at;
    if (e.summary) out.summary = tel::summary_json(*e.summary);
    return out;
}

} // namespace app::telemetry
