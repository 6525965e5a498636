/*
 * Checks how a drive session, with or without a join to a remote host, becomes race.ini and
 * assists.ini under a documents folder. The file tests run write_race_config on a temporary folder
 * and compare what lands on disk with golden or inline texts, while the number checks call
 * sun_angle_text and fill_race_ini in memory and need no folder. sample_session and sample_join
 * supply the shared input, and the golden texts depend on their values, so a change on one side
 * needs a change on the other. The id checks at the end stand apart and write nothing.
 */
#include <gtest/gtest.h>

#include "ac/core/ini.hpp"
#include "ac/core/root.hpp"
#include "app/launch/race_config.hpp"
#include "vyre/testing/temp_home.hpp"

using namespace app::launch;
namespace fs = std::filesystem;
using vyre::testing::make_temp_dir;
using vyre::testing::read_text;
using vyre::testing::write_text;

namespace {

// Golden files are kept with plain line ends; the game's files have CRLF.
std::string golden(const char* name) {
    // Each \n gains a \r in front, so "a\nb" becomes "a\r\nb". This relies on the stored text
    // having bare \n: a \r already there would stay, a second one would join it, and the
    // comparison would fail.
    std::string text = read_text(fs::path(VYRE_TEST_DATA) / "race_config" / name);
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

DriftSession sample_session() {
    DriftSession s;
    s.car_id = "bmw_m3_e30_drift";
    s.skin_id = "Red_Livery";
    s.track_id = "drift";
    s.mode = SessionMode::Drift;
    s.duration_minutes = 30;
    s.driver_name = "A;B";
    s.nationality = "ITA";
    // 50400 s is 14:00, one hour past the 13:00 at which the sun angle is zero, so it stands for
    // 16.00 degrees.
    s.time_of_day_secs = 50400;
    s.weather_id = "3_clear";
    s.ambient_temp = 22.5;
    s.road_temp = -0.4;
    s.track_state = TrackState::Green;
    // A half value and an angle past the full circle make rounding and wrapping show up in the
    // output: 12.5 is written as 13 and 370 as 10.
    s.wind_speed_kmh = 12.5;
    s.wind_direction_deg = 370;
    // Filled by position, so the field order of the struct counts: 50.0 comes out as
    // STABILITY_CONTROL=50 and the 1 and 2 as ABS=1 and TRACTION_CONTROL=2. Swapping two fields of
    // the same type would still compile but write each value under the wrong key.
    s.assists = {false, true, 50.0, false, false, 1, 2, true, true, 0.0, 1.5, 1.0, true, 1.0};
    return s;
}

RemoteJoin sample_join() {
    RemoteJoin j;
    j.car_id = "bmw_m3_e30_drift";
    j.track_id = "drift";
    j.ip = "localhost";
    j.tport = 9600;
    j.cport = 8081;
    // Brackets mark sections in ini text, so they cannot stay in a value: OnlineJoinForm reads
    // this name back as "Drift _24_ Club".
    j.server_name = "Drift [24] Club";
    j.driver_name = "Ann";
    j.nationality = "GBR";
    j.password = "pa;ss";
    j.guid = "76561198000000000";
    j.features = {"a", "b"};
    j.assists.auto_clutch = true;
    return j;
}

} // namespace

TEST(RaceConfig, FreshFilesFromNothing) {
    auto docs = make_temp_dir("docs") / "Assetto Corsa"; // no cfg folder yet
    // Neither the documents folder nor anything below it exists at this point, so the call has to
    // create the folders itself.
    ASSERT_TRUE(write_race_config(docs, sample_session(), std::nullopt).has_value());
    EXPECT_EQ(read_text(ac::core::race_ini_path(docs)), golden("fresh_race.ini"));
    EXPECT_EQ(read_text(ac::core::assists_ini_path(docs)), golden("assists.ini"));
}

TEST(RaceConfig, OldFileKeepsItsOwnSectionsAndLosesTheForeignMarks) {
    // Without the player's notes the file is written whole, as always; with them it keeps the notes,
    // its own line ends and the lines nothing changed.
    const std::string old = read_text(fs::path(VYRE_TEST_DATA) / "race_config" / "old_race.ini");
    // Cuts off the first line, which holds the note. The assertion below guards the fixture: if
    // the note grew to two lines, the "no notes" case would still contain one and test the wrong
    // path.
    const std::string without_notes = old.substr(old.find('\n') + 1);
    ASSERT_TRUE(without_notes.starts_with("[HEADER]"));
    struct Case {
        const char* name;
        std::string before;
        std::string after;
    } cases[] = {
        {"no notes", without_notes, golden("old_race_after.ini")},
        {"a note", old, read_text(fs::path(VYRE_TEST_DATA) / "race_config" / "old_race_after_with_note.ini")},
    };
    // Both cases use the same session and differ only in the old file. The first expects CRLF
    // through golden(), the second is compared with the raw fixture because a file with notes
    // keeps its own line ends.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto docs = make_temp_dir("docs");
        write_text(ac::core::race_ini_path(docs), c.before);
        // This old assists file has no notes, so it is written whole: the foreign section, the
        // EXTRA key and the old ABS value all go, and the result equals the one
        // FreshFilesFromNothing expects.
        write_text(ac::core::assists_ini_path(docs), "[OTHER]\nX=1\n[ASSISTS]\nABS=9\nEXTRA=1\n");
        ASSERT_TRUE(write_race_config(docs, sample_session(), std::nullopt).has_value());
        EXPECT_EQ(read_text(ac::core::race_ini_path(docs)), c.after);
        EXPECT_EQ(read_text(ac::core::assists_ini_path(docs)), golden("assists.ini"));
    }
}

TEST(RaceConfig, AssistsFileKeepsThePlayersNotes) {
    auto docs = make_temp_dir("docs");
    write_text(ac::core::assists_ini_path(docs),
               "; my wheel needs ABS\n[OTHER]\nX=1\n[ASSISTS]\nABS=9 ; was 9\nEXTRA=1\nIDEAL_LINE=0\n");
    // With notes present the file is edited in place. ABS and IDEAL_LINE keep their positions and
    // ABS its trailing note, missing keys are appended in the writer's order, and [OTHER] and
    // EXTRA are still dropped.
    ASSERT_TRUE(write_race_config(docs, sample_session(), std::nullopt).has_value());
    EXPECT_EQ(read_text(ac::core::assists_ini_path(docs)),
              "; my wheel needs ABS\n[ASSISTS]\nABS=1 ; was 9\nIDEAL_LINE=0\nAUTO_BLIP=1\nSTABILITY_CONTROL=50\n"
              "AUTO_BRAKE=0\nAUTO_SHIFTER=0\nTRACTION_CONTROL=2\nAUTO_CLUTCH=1\nVISUALDAMAGE=1\nDAMAGE=0\n"
              "FUEL_RATE=1.5\nTYRE_WEAR=1\nTYRE_BLANKETS=1\nSLIPSTREAM=1\n");
}

TEST(RaceConfig, OnlineJoinForm) {
    auto docs = make_temp_dir("docs");
    ASSERT_TRUE(write_race_config(docs, sample_session(), sample_join()).has_value());
    EXPECT_EQ(read_text(ac::core::race_ini_path(docs)), golden("join_race.ini"));

    // No features removes an old list; a host with only an IPv6 address is written as given.
    auto j = sample_join();
    // The second write goes over the file the first one left in the same folder, so a missing
    // __FEATURES key shows that the old list was removed and not merely never written.
    j.features.clear();
    j.ip = "::1";
    ASSERT_TRUE(write_race_config(docs, sample_session(), j).has_value());
    auto doc = ac::core::read_ini(ac::core::race_ini_path(docs));
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(ac::core::ini_get(*doc, "REMOTE", "SERVER_IP"), "::1");
    EXPECT_EQ(ac::core::ini_get(*doc, "REMOTE", "__FEATURES"), std::nullopt);

    // After the drive: the join is off, the password gone, the other keys kept.
    clear_remote_active(docs);
    // doc is a parsed copy and does not follow the file, so it has to be read again. PASSWORD is
    // compared with an empty text and not with nullopt: the key stays, only its value goes.
    doc = ac::core::read_ini(ac::core::race_ini_path(docs));
    EXPECT_EQ(ac::core::ini_get(*doc, "REMOTE", "ACTIVE"), "0");
    EXPECT_EQ(ac::core::ini_get(*doc, "REMOTE", "PASSWORD"), "");
    EXPECT_EQ(ac::core::ini_get(*doc, "REMOTE", "SERVER_NAME"), "Drift _24_ Club");
    EXPECT_EQ(ac::core::ini_get(*doc, "REMOTE", "SERVER_PORT"), "9600");
}

TEST(RaceConfig, SunWindAndNumbers) {
    struct Case {
        std::uint32_t secs;
        const char* angle;
    };
    // The angle is 16 degrees per hour counted from 13:00 (46800 s). For 45296 that is -1504 * 16
    // / 3600 = -6.684, written as -6.68. One second before 13:00 gives about -0.004, which keeps
    // its minus sign as -0.00.
    const Case suns[] = {{28800, "-80.00"}, {46800, "0.00"}, {50400, "16.00"}, {64800, "80.00"},
                         {45296, "-6.68"},  {46799, "-0.00"}, {0, "-208.00"}};
    for (const auto& c : suns) EXPECT_EQ(sun_angle_text(c.secs), c.angle) << c.secs;

    struct Wind {
        double speed;
        std::uint16_t dir;
        const char* speed_text;
        const char* dir_text;
    };
    // Speed is limited to 0..100 and rounded with halves going up, and NaN becomes 0. Direction
    // wraps at 360: 65535, the largest value of the field, is 182 * 360 + 15 and gives 15, and 360
    // itself gives 0.
    const Wind winds[] = {{12.5, 370, "13", "10"}, {150, 65535, "100", "15"}, {-3, 0, "0", "0"},
                          {std::nan(""), 359, "0", "359"}, {99.5, 360, "100", "0"}};
    for (const auto& w : winds) {
        SCOPED_TRACE(w.speed);
        auto s = sample_session();
        s.wind_speed_kmh = w.speed;
        s.wind_direction_deg = w.dir;
        ac::core::IniDocument doc;
        fill_race_ini(doc, s);
        EXPECT_EQ(ac::core::ini_get(doc, "WIND", "SPEED_KMH_MIN"), w.speed_text);
        EXPECT_EQ(ac::core::ini_get(doc, "WIND", "SPEED_KMH_MAX"), w.speed_text);
        EXPECT_EQ(ac::core::ini_get(doc, "WIND", "DIRECTION_DEG"), w.dir_text);
    }

    // Practice, no skin, half degrees round away from zero.
    auto s = sample_session();
    s.mode = SessionMode::Practice;
    // A session without a skin still writes both SKIN keys, each with an empty value.
    s.skin_id.reset();
    s.ambient_temp = -2.5;
    ac::core::IniDocument doc;
    fill_race_ini(doc, s);
    EXPECT_EQ(ac::core::ini_get(doc, "SESSION_0", "NAME"), "Practice");
    EXPECT_EQ(ac::core::ini_get(doc, "SESSION_0", "TYPE"), "1");
    EXPECT_EQ(ac::core::ini_get(doc, "RACE", "SKIN"), "");
    EXPECT_EQ(ac::core::ini_get(doc, "CAR_0", "SKIN"), "");
    EXPECT_EQ(ac::core::ini_get(doc, "TEMPERATURE", "AMBIENT"), "-3");
}

TEST(RaceConfig, WriteFailuresKeepWhatWasThere) {
    // race.ini is a folder: nothing is written, assists.ini stays as it was.
    auto docs = make_temp_dir("docs");
    // The child folder makes race.ini a folder that is not empty, so it can be neither opened as a
    // file nor removed as an empty folder.
    fs::create_directories(ac::core::race_ini_path(docs) / "x");
    write_text(ac::core::assists_ini_path(docs), "[ASSISTS]\nABS=9\n");
    auto r = write_race_config(docs, sample_session(), std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().text().find("race.ini"), std::string::npos) << r.error().text();
    EXPECT_EQ(read_text(ac::core::assists_ini_path(docs)), "[ASSISTS]\nABS=9\n");
    // assists.ini is a folder: race.ini is written, the error names assists.ini.
    auto docs2 = make_temp_dir("docs2");
    // Together with the case above this fixes the order: race.ini goes first and assists.ini
    // second. The pair is not undone as a whole, so a failure at the second file leaves the new
    // race.ini in place.
    fs::create_directories(ac::core::assists_ini_path(docs2) / "x");
    r = write_race_config(docs2, sample_session(), std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().text().find("assists.ini"), std::string::npos) << r.error().text();
    EXPECT_EQ(read_text(ac::core::race_ini_path(docs2)), golden("fresh_race.ini"));
}

// Ids go into race.ini as they are: one that the game would read as something else (a comment, a
// section) or that names no folder is refused before anything is written.
TEST(RaceConfig, IdsRaceIniWouldMisreadAreRefused) {
    struct Case {
        const char* car;
        const char* skin; // null: none
        std::string error; // empty: accepted
    };
    // Spaces, parentheses and letters outside ASCII pass; a semicolon, either bracket, a slash or
    // an empty text does not. For the skin, null and "" differ: null means no skin and is
    // accepted, "" is an id that names no folder.
    const Case cases[] = {
        {"bmw_m3_e30_drift", "0_red", ""},
        {"bmw m3 (é)", nullptr, ""},
        {"bmw;x", nullptr, "The car id \"bmw;x\" is not a single folder name."},
        {"[CAR_1]", nullptr, "The car id \"[CAR_1]\" is not a single folder name."},
        {"bmw]", nullptr, "The car id \"bmw]\" is not a single folder name."},
        {"", nullptr, "The car id \"\" is not a single folder name."},
        {"bmw", "", "The skin id \"\" is not a single folder name."},
        {"bmw", "red;blue", "The skin id \"red;blue\" is not a single folder name."},
        {"bmw", "a/b", "The skin id \"a/b\" is not a single folder name."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.car);
        DriftSession s = default_online_drift_session();
        s.car_id = c.car;
        s.track_id = "drift";
        if (c.skin) s.skin_id = std::string(c.skin);
        auto r = check_folder_ids(s);
        // Success maps to an empty text, so one comparison covers both outcomes. The join below
        // goes through the same table and must give the same messages.
        EXPECT_EQ(r ? std::string() : r.error(), c.error);
        RemoteJoin j;
        j.car_id = c.car;
        j.track_id = "drift";
        if (c.skin) j.skin_id = std::string(c.skin);
        auto rj = check_folder_ids(j);
        EXPECT_EQ(rj ? std::string() : rj.error(), c.error);
    }
    DriftSession s = default_online_drift_session();
    s.car_id = "bmw";
    s.track_id = "drift";
    s.layout_id = "";
    EXPECT_FALSE(check_folder_ids(s));
    // The layout is cleared first so that the next refusal comes from the weather id and not from
    // the empty layout above.
    s.layout_id = std::nullopt;
    s.weather_id = "3_clear;x";
    EXPECT_FALSE(check_folder_ids(s));
}
