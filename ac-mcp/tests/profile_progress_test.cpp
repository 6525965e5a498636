/*
 * Checks the tools that store control settings per car and those that report past sessions, by
 * comparing the JSON they return. Home sets up a temporary install with one car and a controls.ini
 * for the profiles to copy from. Profiles are written and read through the tools, while session
 * history is first put in place with telemetry::append_history_entry and then read with
 * get_progress. Both are kept under app_dir, which Home names but does not create.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "ac/core/json.hpp"
#include "ac/mcp/tools.hpp"
#include "ac/telemetry/history.hpp"
#include "vyre/testing/temp_home.hpp"

namespace ac::mcp {
namespace {

namespace fs = std::filesystem;
using vyre::testing::read_text;
using vyre::testing::write_text;

struct Home {
    ToolContext ctx;
    Home() {
        const fs::path base = vyre::testing::make_temp_dir("home");
        const fs::path root = base / "game";
        fs::create_directories(root / "apps");
        write_text(root / "acs.exe", "MZ");
        // The only car in the install, so ae86 is the one id save_car_profile accepts.
        write_text(root / "content/cars/ae86/ui/ui_car.json", R"({"name":"AE86"})");
        ctx.root = root;
        ctx.docs = base / "Documents/Assetto Corsa";
        write_text(*ctx.docs / "cfg/controls.ini", "[STEER]\r\nLOCK=540\r\n[THROTTLE]\r\nMIN=-1\r\nMAX=1\r\n");
        ctx.app_dir = base / "appdata";
        ctx.backups = ctx.app_dir / "backups";
    }
    // The ok: prefix is three characters long, hence the substr(3) wherever a reply is parsed.
    std::string run(const std::string& tool, const std::string& args) {
        auto r = call_tool(ctx, tool, json::parse(args));
        return r ? "ok:" + core::dump_json(*r) : "error:" + r.error();
    }
};

TEST(McpProfileTools, SaveReadDelete) {
    Home h;
    EXPECT_EQ(h.run("get_car_profiles", "{}"), R"(ok:{"profiles":{}})");
    // A bare existence check on the joined path would accept some of these: an empty id and "."
    // lead to the cars folder itself, and "../.." to the game folder. They must get the same
    // answer as an unknown car.
    for (const char* bad : {"", "../..", "nope", ".", "a/b"})
        EXPECT_EQ(h.run("save_car_profile", std::string(R"({"car_id":")") + bad + "\"}"),
                  std::string("error:No car with id `") + bad + "`. Use list_cars.")
            << bad;
    EXPECT_EQ(h.run("save_car_profile", R"({"car_id":5})"), "error:car_id is required");
    // Neither the refusals nor the first read may create the store.
    EXPECT_FALSE(fs::exists(h.ctx.app_dir / "car_profiles.json"));

    auto saved = json::parse(h.run("save_car_profile", R"({"car_id":"ae86"})").substr(3));
    EXPECT_EQ(saved["saved"], "ae86");
    // 540 is the LOCK from controls.ini: the profile is a copy of the current controls.
    EXPECT_EQ(saved["profile"]["lock"], 540);
    EXPECT_GT(saved["profile"]["saved_at"].get<std::int64_t>(), 0);
    (void)h.run("save_car_profile", R"({"car_id":"ae86"})");
    // Saving the same car twice replaces its profile, so the count stays at 1.
    EXPECT_EQ(json::parse(h.run("get_car_profiles", "{}").substr(3))["profiles"].size(), 1u);
    // Deleting needs no installed car, and a missing profile is answered with false, not an error.
    EXPECT_EQ(h.run("delete_car_profile", R"({"car_id":"bmw"})"), R"(ok:{"deleted":false})");
    EXPECT_EQ(h.run("delete_car_profile", R"({"car_id":"ae86"})"), R"(ok:{"deleted":true})");

    // A damaged store is kept aside before a save or a delete writes a new one.
    const std::pair<const char*, const char*> writers[] = {{"save_car_profile", R"(ok:{"profile":)"},
                                                           {"delete_car_profile", R"(ok:{"deleted":false})"}};
    for (auto [tool, answer] : writers) {
        // Clears the previous round's files, so that its kept copy is not counted again.
        for (const auto& e : fs::directory_iterator(h.ctx.app_dir)) fs::remove(e.path());
        const std::string damaged = std::string("{\"ae86\": broken by ") + tool;
        write_text(h.ctx.app_dir / "car_profiles.json", damaged);
        EXPECT_TRUE(h.run(tool, R"({"car_id":"ae86"})").starts_with(answer)) << tool;
        int kept = 0;
        // Adds 1 only if the copy's text equals the damaged text, so a count of 1 means one
        // faithful copy.
        for (const auto& e : fs::directory_iterator(h.ctx.app_dir))
            if (vyre::testing::path_text(e.path().filename()).starts_with("car_profiles.json.damaged-")) kept += read_text(e.path()) == damaged;
        EXPECT_EQ(kept, 1) << tool;
        EXPECT_TRUE(json::parse(read_text(h.ctx.app_dir / "car_profiles.json")).is_object()) << tool;
    }
}

// A negative points value leaves drift unset, which stands for a session without a score; 0 would
// still be a score.
telemetry::Entry entry(std::int64_t at, const std::string& car_id, const std::string& car_name, std::int64_t points,
                       std::uint64_t secs) {
    telemetry::Entry e;
    e.at = at;
    e.car_id = car_id;
    e.car_name = car_name;
    e.track_id = "ebisu";
    e.track_name = "Ebisu";
    e.mode = "drift";
    e.duration_secs = secs;
    if (points >= 0) e.drift = telemetry::DriftScore{points, 3, 2};
    return e;
}

TEST(McpProgressTools, HistoryAndFps) {
    Home h;
    // A limit of the wrong type is ignored, not refused.
    EXPECT_EQ(h.run("get_progress", R"({"limit":"x"})"),
              R"(ok:{"note":"No sessions yet. Sessions started from Vyre Ridirad Aduvode are recorded.","sessions":[]})");
    auto fps = json::parse(h.run("get_last_fps", "{}").substr(3));
    EXPECT_TRUE(fps["last_session"].is_null());
    EXPECT_TRUE(fps["last_tune"].is_null());
    EXPECT_TRUE(fps.contains("note"));

    fs::create_directories(h.ctx.app_dir);
    ASSERT_TRUE(telemetry::append_history_entry(h.ctx.app_dir, entry(100, "ae86", "AE86", 900, 3000)));
    ASSERT_TRUE(telemetry::append_history_entry(h.ctx.app_dir, entry(200, "ae86_tuned", "AE86", 1500, 780)));
    ASSERT_TRUE(telemetry::append_history_entry(h.ctx.app_dir, entry(300, "s13", "Silvia S13", -1, 0)));
    // A limit of 0 still returns one session, while the totals and bests cover all three.
    auto p = json::parse(h.run("get_progress", R"({"limit":0})").substr(3));
    EXPECT_EQ(p["total_sessions"], 3);
    // 3000 + 780 + 0 seconds are 1.05 hours, given to one decimal as 1.1.
    EXPECT_EQ(p["total_hours"], 1.1); // 3,780 seconds
    // Bests are grouped by car name: 900 and 1500 both fall under AE86 and the higher one stays.
    // The session without a score adds no entry.
    EXPECT_EQ(p["best_drift_points_per_car"].dump(), R"({"AE86":1500})"); // two ids, one name
    EXPECT_EQ(p["best_drift_points_per_track"].dump(), R"({"Ebisu":1500})");
    ASSERT_EQ(p["sessions"].size(), 1u);
    EXPECT_EQ(p["sessions"][0]["at"], 300); // newest first
    EXPECT_TRUE(p["sessions"][0]["drift"].is_null());
    // -1 returns every session, unlike 0.
    EXPECT_EQ(json::parse(h.run("get_progress", R"({"limit":-1})").substr(3))["sessions"].size(), 3u);
}

} // namespace
} // namespace ac::mcp
