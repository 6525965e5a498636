/*
 * Drives the session setup tools through `call_tool`, with a throwaway game folder for each test.
 * Accepted updates are compared with the "setup" object in the answer and then with the
 * preferences loaded back from `app_dir`. Refusals are compared by their text, and session.json
 * must keep its bytes. The road temperature is checked as a plain function first, then as the tool
 * reports it for a player who has saved nothing.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ac/core/json.hpp"
#include "ac/core/session_prefs.hpp"
#include "ac/mcp/tools.hpp"
#include "vyre/testing/temp_home.hpp"

namespace ac::mcp {
namespace {

namespace fs = std::filesystem;
using vyre::testing::write_text;

struct DriveSetup {
    ToolContext ctx;
    DriveSetup() {
        const fs::path base = vyre::testing::make_temp_dir("setup");
        ctx.app_dir = base / "appdata";
        ctx.backups = ctx.app_dir / "backups";
        const fs::path root = base / "game";
        fs::create_directories(root / "apps");
        write_text(root / "acs.exe", "MZ");
        fs::create_directories(root / "content/cars");
        // One file has CRLF line ends and the next has LF, so the weather reader has to accept
        // both.
        write_text(root / "content/weather/3_clear/weather.ini", "[LAUNCHER]\r\nNAME=Clear\r\nTEMPERATURE_COEFF=1\r\n");
        write_text(root / "content/weather/7_heavy_fog/weather.ini", "[LAUNCHER]\nNAME=Heavy Fog\nTEMPERATURE_COEFF=0\n");
        // A pack's preset whose NAME was left empty.
        write_text(root / "content/weather/9_light_rain/weather.ini", "; rain pack\r\n[LAUNCHER]\r\nNAME=\r\n");
        ctx.root = root;
    }
    // A refusal is recorded as a failure and gives a null value, so the caller's comparison fails
    // too instead of reading an answer that is not there.
    json update(const std::string& args) {
        auto r = call_tool(ctx, "update_session_setup", json::parse(args));
        EXPECT_TRUE(r) << args << ": " << (r ? "" : r.error());
        return r ? (*r)["setup"] : json();
    }
    // An accepted update comes back as "saved", so a request that should have been refused shows
    // up as a plain text mismatch.
    std::string refusal(const std::string& args) {
        auto r = call_tool(ctx, "update_session_setup", json::parse(args));
        return r ? "saved" : r.error();
    }
};

TEST(McpSessionSetup, UpdatesAreNormalizedAndSaved) {
    DriveSetup s;
    struct Case {
        const char* args;
        const char* field;
        json shown;
    };
    // The rows share one setup and run in order. Times outside the day are clamped (7:00 to 08:00,
    // 19:10 to 18:00), 12.9 minutes are cut to 12, and degrees wrap (370 - 360 = 10, -90 + 360 =
    // 270). Unknown modes and grips fall back instead of being refused. "Light rain" is found
    // although that preset's NAME is empty.
    const Case cases[] = {
        {R"({"mode":"free_roam"})", "mode", "free_roam"},
        {R"({"mode":"drift_challenge"})", "mode", "drift_challenge"},
        {R"({"mode":"Drift"})", "mode", "free_roam"},
        {R"({"time":"14:30"})", "time", "14:30"},
        {R"({"time":"7:00"})", "time", "08:00"},
        {R"({"time":"19:10"})", "time", "18:00"},
        {R"({"time":"14:07"})", "time", "14:00"},
        {R"({"duration_minutes":900})", "duration_minutes", 600},
        {R"({"duration_minutes":-5})", "duration_minutes", 0},
        {R"({"duration_minutes":12.9})", "duration_minutes", 12},
        {R"({"wind_from":"sw"})", "wind_from_deg", 225.0},
        {R"({"wind_from":" NE "})", "wind_from_deg", 45.0},
        {R"({"wind_from":370})", "wind_from_deg", 10.0},
        {R"({"wind_from":-90})", "wind_from_deg", 270.0},
        {R"({"traction_control":"ON"})", "traction_control", "on"},
        {R"({"weather":"heavy fog"})", "weather", "7_heavy_fog"},
        {R"({"weather":"Light rain"})", "weather", "9_light_rain"},
        {R"({"track_grip":"Old"})", "track_grip", "old"},
        {R"({"track_grip":"wet"})", "track_grip", "optimum"},
        {R"({"assist_preset":"gamer"})", "assist_preset", "gamer"},
        {R"({"assist_preset":"pro","abs":"off"})", "assist_preset", "custom"},
    };
    for (const Case& c : cases) EXPECT_EQ(s.update(c.args)[c.field], c.shown) << c.args;
    // What was saved is what the window reads.
    auto stored = core::load_session_prefs(s.ctx.app_dir);
    ASSERT_TRUE(stored);
    // The last row's "off" is stored as the number 0.
    EXPECT_EQ(stored->abs, 0);
    EXPECT_EQ(stored->track_state, "optimum");
}

TEST(McpSessionSetup, RefusalsSaveNothing) {
    DriveSetup s;
    // This save creates session.json, so there are bytes to compare after the refusals.
    ASSERT_EQ(s.refusal(R"({"time":"14:00"})"), "saved");
    const std::string before = vyre::testing::read_text(s.ctx.app_dir / "session.json");
    // The first row pairs a bad time with another field: one bad value refuses the whole request.
    // Padding is accepted around a wind name but not around " on ", and preset names are
    // case-sensitive.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"time":"14:30:00","mode":"drift"})", "time must be HH:MM"},
        {R"({"time":"1430"})", "time must be HH:MM"},
        {R"({"time":"nan:00"})", "time must be HH:MM"},
        {R"({"time":"inf:00"})", "time must be HH:MM"},
        {R"({"wind_from":true})", "wind_from must be degrees or N/NE/E/SE/S/SW/W/NW"},
        {R"({"wind_from":null})", "wind_from must be degrees or N/NE/E/SE/S/SW/W/NW"},
        {R"({"wind_from":"nan"})", "wind_from must be degrees or N/NE/E/SE/S/SW/W/NW"},
        {R"({"wind_from":"-infinity"})", "wind_from must be degrees or N/NE/E/SE/S/SW/W/NW"},
        {R"({"traction_control":" on "})", "traction_control: off, factory or on"},
        {R"({"abs":"max"})", "abs: off, factory or on"},
        {R"({"assist_preset":"Pro"})", "Unknown assist preset Pro."},
        {R"({"weather":"snow"})", "Unknown weather \u201Csnow\u201D. Options: Clear, Heavy Fog, Light Rain"},
    };
    for (auto [args, msg] : cases) EXPECT_EQ(s.refusal(args), msg) << args;
    EXPECT_EQ(vyre::testing::read_text(s.ctx.app_dir / "session.json"), before);
}

TEST(McpSessionSetup, RoadTemperature) {
    struct Case {
        double hour, ambient, coeff;
        int road;
    };
    // At 20 °C ambient the road is 8 degrees warmer at 12:00 and 3 warmer at 3:00. The last two
    // rows repeat earlier ones with coefficient 0 and expect the same road value.
    const Case cases[] = {{14, 22, 1, 31}, {8, 20, 1, 22}, {12, 20, 1, 28}, {18, 20, 1, 26},
                          {23, 20, 1, 25}, {3, 20, 1, 23}, {14, 22, 0, 31}, {3, 20, 0, 23}};
    for (const Case& c : cases)
        EXPECT_EQ(std::lround(road_temperature(c.hour, c.ambient, c.coeff)), c.road) << c.hour << " " << c.coeff;
    DriveSetup s;
    auto view = call_tool(s.ctx, "get_session_setup", json::object());
    ASSERT_TRUE(view);
    EXPECT_EQ((*view)["setup"]["road_temperature_c"], 31); // the defaults: 14:00, 22 °C, clear
    // The preset with the empty NAME is counted too.
    EXPECT_EQ((*view)["weathers"].size(), 3u);
    EXPECT_EQ((*view)["track_grip_levels"].size(), 6u);
}

} // namespace
} // namespace ac::mcp
