/*
 * Checks that a finished drive turns into a history line, plus a recording file when telemetry was
 * captured, and that a failed write leaves no line behind. The drive tests fill a FinishedDrive
 * through drive(), add a score, a recording or FPS figures, pass it to record_drive_history() and
 * look at what is on disk afterwards. The drive's at value ties together the returned session_at,
 * the history line and the recording file. The last test starts and stops the drive meters with no
 * game feeding them.
 */
#include "app/telemetry/drive_record.hpp"

#include <ac/telemetry/recording_file.hpp>
#include <gtest/gtest.h>
#include <vyre/platform/process.hpp>
#include <vyre/testing/temp_home.hpp>

namespace app::telemetry {
namespace {

namespace fs = std::filesystem;
namespace tel = ac::telemetry;

// The track has one name for its base layout and another for night. It has no layout called gone,
// which the fallback test relies on.
fs::path game_with_names() {
    const fs::path root = vyre::testing::make_temp_dir("game");
    vyre::testing::write_text(root / "content/cars/bmw/ui/ui_car.json", R"({"name":"BMW M3 E30"})");
    vyre::testing::write_text(root / "content/tracks/drift/ui/ui_track.json", R"({"name":"Drift Base"})");
    vyre::testing::write_text(root / "content/tracks/drift/ui/night/ui_track.json", R"({"name":"Drift Night"})");
    vyre::testing::write_text(root / "content/tracks/drift/models_night.ini", "");
    return root;
}

tel::Recording recording() {
    std::vector<tel::TelemetrySample> samples(25);
    // A steady slide whose figures agree: velocity (5, 12.96) has a length of about 13.89 m/s,
    // which is 50 km/h, and points about 21 degrees off the z axis. The position moves 50/36,
    // about 1.39 m, per sample, the distance covered in 0.1 s at that speed.
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i].speed_kmh = 50.0f;
        samples[i].vel_x = 5.0f;
        samples[i].vel_z = 12.96f;
        samples[i].pos_b_z = float(i) * 50.0f / 36.0f;
    }
    return *tel::build_recording(samples);
}

// Leaves score, recording, FPS, layout and server for the test to add. The recording is held by
// pointer, so the Recording must outlive the drive.
FinishedDrive drive(const fs::path& app_data, const fs::path& game) {
    FinishedDrive d;
    d.app_data = app_data;
    d.game_root = game;
    d.car_id = "bmw";
    d.track_id = "drift";
    d.mode = "drift";
    d.at = 1700000000;
    d.duration_secs = 95;
    return d;
}

TEST(DriveRecord, NeitherScoreNorRecordingAddsNoLine) {
    // sub does not exist yet, so its absence afterwards shows that a drive with FPS figures alone
    // does not even create the data folder.
    const fs::path dir = vyre::testing::make_temp_dir("appdata") / "sub";
    FinishedDrive d = drive(dir, game_with_names());
    d.fps = tel::FpsStats{60, 60, 60, 1, 0.25};
    auto step = record_drive_history(d);
    EXPECT_FALSE(step.session_at);
    EXPECT_FALSE(fs::exists(dir));
}

TEST(DriveRecord, AScoreWithoutRecording) {
    // Two folder levels are missing here; a score alone is reason enough to create them.
    const fs::path dir = vyre::testing::make_temp_dir("appdata") / "new" / "folder";
    FinishedDrive d = drive(dir, game_with_names());
    d.drift = tel::DriftScore{4321, 7, 3};
    auto step = record_drive_history(d);
    EXPECT_EQ(step.session_at, 1700000000);
    EXPECT_FALSE(step.summary);
    auto h = tel::read_history(dir);
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].car_name, "BMW M3 E30");
    EXPECT_EQ(h[0].track_name, "Drift Base");
    EXPECT_FALSE(h[0].layout_id);
    EXPECT_EQ(h[0].duration_secs, 95u);
    EXPECT_EQ(h[0].drift, d.drift);
    EXPECT_FALSE(h[0].has_telemetry);
    EXPECT_FALSE(h[0].summary);
    EXPECT_FALSE(fs::exists(dir / "sessions"));
}

TEST(DriveRecord, ARecordingIsWrittenAndSummed) {
    const fs::path dir = vyre::testing::make_temp_dir("appdata");
    const auto rec = recording();
    FinishedDrive d = drive(dir, game_with_names());
    d.recording = &rec;
    d.layout_id = "night";
    auto step = record_drive_history(d);
    EXPECT_EQ(step.session_at, 1700000000);
    ASSERT_TRUE(step.summary);
    EXPECT_EQ(*step.summary, tel::summary_json(tel::summarize_recording(rec)));
    // The slide holds through all 25 samples without a break, so it counts as one drift.
    EXPECT_EQ((*step.summary)["drifts"], 1);
    EXPECT_EQ(tel::read_recording(dir, 1700000000), rec);
    auto h = tel::read_history(dir);
    ASSERT_EQ(h.size(), 1u);
    EXPECT_TRUE(h[0].has_telemetry);
    EXPECT_EQ(h[0].summary, tel::summarize_recording(rec));
    EXPECT_EQ(h[0].track_name, "Drift Night");
}

TEST(DriveRecord, NamesFallBackToIdsAndAnOnlineDriveNamesItsServer) {
    const fs::path dir = vyre::testing::make_temp_dir("appdata");
    FinishedDrive d = drive(dir, vyre::testing::make_temp_dir("empty game"));
    // A default DriftScore still earns a line: what counts is that a score is present, not its
    // points.
    d.drift = tel::DriftScore{};
    d.mode = "online";
    d.server_name = "Club Drift";
    d.layout_id = "gone";
    record_drive_history(d);
    auto h = tel::read_history(dir);
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].car_name, "bmw");
    EXPECT_EQ(h[0].track_name, "drift \u00b7 Club Drift");
    EXPECT_EQ(h[0].mode, "online");
    // An unknown layout falls back to the track's id, not to the base layout's name, Drift Base.
    EXPECT_EQ(track_display_name(game_with_names(), "drift", "gone"), "drift");
}

TEST(DriveRecord, AFailedRecordingWriteAddsNoLine) {
    const fs::path dir = vyre::testing::make_temp_dir("appdata");
    // A plain file in the folder's place makes the recording write fail. The score set below would
    // earn a line by itself, but the failure must still keep the whole drive out of the history.
    vyre::testing::write_text(dir / "sessions", "a file where the folder goes");
    const auto rec = recording();
    FinishedDrive d = drive(dir, game_with_names());
    d.recording = &rec;
    d.drift = tel::DriftScore{1, 1, 1};
    auto step = record_drive_history(d);
    EXPECT_FALSE(step.session_at);
    EXPECT_FALSE(step.summary);
    EXPECT_FALSE(fs::exists(dir / "history.jsonl"));
    // The data folder itself cannot be made.
    const fs::path file = vyre::testing::make_temp_dir("x") / "file";
    vyre::testing::write_text(file, "");
    FinishedDrive e = drive(file / "appdata", game_with_names());
    e.drift = tel::DriftScore{};
    EXPECT_FALSE(record_drive_history(e).session_at);
}

TEST(DriveRecord, MetersWithoutTheGameGiveNothing) {
    // The process id in the prefix keeps test processes that run at the same time apart.
    vyre::testing::set_env("VYRE_SHM_PREFIX", ("vyreapp" + std::to_string(vyre::platform::current_pid()) + "_"));
    auto set = start_drive_meters(true, true);
    EXPECT_FALSE(set->stop_fps());
    EXPECT_FALSE(set->stop_recording());
    // With both meters switched off there is still a set to stop, so the caller needs no null
    // check.
    auto off = start_drive_meters(false, false);
    EXPECT_FALSE(off->stop_fps());
    EXPECT_FALSE(off->stop_recording());
    start_drive_meters(true, true)->abandon();
}

} // namespace
} // namespace app::telemetry
