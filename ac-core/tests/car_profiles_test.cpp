/*
 * Checks how per-car control profiles are stored, captured and applied. The store tests turn JSON
 * text into a map of profiles and back, and expect an exact byte match for good input and an empty
 * result for damaged input. The other tests build a throwaway game and documents tree, write INI
 * files into it, then capture, apply or remove settings and look at the files that result.
 * Captured and applied values are cross-checked through read_controls, so profiles and the
 * controls reader must agree on pedal ids, lock and calibration.
 */
#include "ac/core/controls/car_profiles.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "ac/core/controls/reader.hpp"
#include "ac/core/ini.hpp"
#include "vyre/testing/temp_home.hpp"

using namespace ac::core;
using namespace ac::core::controls;
namespace fs = std::filesystem;
using vyre::testing::make_temp_dir;
using vyre::testing::read_text;
using vyre::testing::write_text;

namespace {

// This is the writer's exact output, so spacing matters: two-space indent, empty lists as [], a
// missing lock as null, a whole gamma as 1.0, and no newline at the end. Ks_Toyota and ks_toyota
// differ only in case and must stay separate entries.
const char* const kStore = R"({
  "Ks_Toyota": {
    "settings": [
      [
        "ac:doc:controls:STEER:FF_GAIN",
        "0.85"
      ]
    ],
    "lock": 540,
    "pedals": [
      {
        "id": "THROTTLE",
        "from": 0,
        "to": 100,
        "gamma": 1.0
      },
      {
        "id": "BRAKES",
        "from": 5,
        "to": 95,
        "gamma": 2.4
      }
    ],
    "saved_at": 1700000000
  },
  "bmw_m3_e30": {
    "settings": [],
    "lock": null,
    "pedals": [],
    "saved_at": -5
  },
  "ks_toyota": {
    "settings": [],
    "lock": 900,
    "pedals": [],
    "saved_at": 0
  }
})";

} // namespace

TEST(CarProfiles, StoreRoundTripsByteForByte) {
    auto parsed = parse_car_profiles(kStore);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->size(), 3u);
    EXPECT_EQ(parsed->begin()->first, "Ks_Toyota"); // upper case first, byte order
    EXPECT_EQ(parsed->at("bmw_m3_e30").saved_at, -5);
    EXPECT_EQ(parsed->at("Ks_Toyota").pedals[1].gamma, 2.4);
    EXPECT_EQ(car_profiles_text(*parsed), kStore);
    EXPECT_EQ(car_profiles_text({}), "{}");

    // Neither nested nor data exists yet, so the write has to create the whole chain of folders.
    const fs::path dir = make_temp_dir("profiles") / "nested" / "data";
    ASSERT_TRUE(write_car_profiles(dir, *parsed));
    EXPECT_EQ(read_text(dir / "car_profiles.json"), kStore);
    EXPECT_EQ(read_car_profiles(dir), *parsed);
}

// Members left out of a car take defaults: empty lists, no lock, saved_at 0. Unknown members are
// skipped. When a car is repeated the last entry wins, so "a" ends with lock 360 and not 720, and
// the map holds two cars.
TEST(CarProfiles, DefaultsExtraMembersRepeatedCarsAndGamma) {
    auto p = parse_car_profiles(R"( {"a": {"lock": 720, "note": {"x": [1]}},
        "b": {"pedals": [{"id": "CLUTCH", "from": 1, "to": 2, "gamma": 3, "extra": true}]},
        "a": {"lock": 360}} )");
    ASSERT_TRUE(p);
    ASSERT_EQ(p->size(), 2u);
    EXPECT_EQ(p->at("a"), (CarProfile{{}, 360u, {}, 0}));
    EXPECT_EQ(p->at("b").pedals[0], (PedalCal{"CLUTCH", 1, 2, 3.0}));
    EXPECT_EQ(car_profiles_text({{"x", CarProfile{{}, 1u, {}, 0}}}),
              "{\n  \"x\": {\n    \"settings\": [],\n    \"lock\": 1,\n    \"pedals\": [],\n    "
              "\"saved_at\": 0\n  }\n}");
    // A gamma with no JSON form is stored as the neutral 1.0.
    CarProfile nan{{}, std::nullopt, {{"BRAKES", 0, 100, std::nan("")}}, 0};
    EXPECT_NE(car_profiles_text({{"c", nan}}).find("\"gamma\": 1.0"), std::string::npos);
}

// One bad value rejects the whole store, not just the car that holds it. Numbers must fit their
// type: 4294967296 is one past the largest 32-bit unsigned lock, and 9223372036854775808 one past
// the largest signed 64-bit saved_at. A pedal has no default gamma, and a member repeated inside a
// car or pedal is an error, although a repeated car is not.
TEST(CarProfiles, DamagedStoresReadAsEmpty) {
    const char* cases[] = {
        "not json",
        "\xEF\xBB\xBF{}",
        "[]",
        "{} x",
        R"({"a": {"lock": 900.0}})",
        R"({"a": {"lock": -1}})",
        R"({"a": {"lock": 4294967296}})",
        R"({"a": {"pedals": [{"id": "THROTTLE", "from": -1, "to": 100, "gamma": 1.0}]}})",
        R"({"a": {"pedals": [{"id": "THROTTLE", "from": 0, "to": 100}]}})",
        R"({"a": {"pedals": [{"id": "THROTTLE", "from": 0, "to": 100, "gamma": null}]}})",
        R"({"a": {"pedals": [{"id": "T", "id": "T", "from": 0, "to": 100, "gamma": 1}]}})",
        R"({"a": {"lock": 1, "lock": 2}})",
        R"({"a": {"settings": [["x"]]}})",
        R"({"a": {"settings": [["x", 1]]}})",
        R"({"a": {"saved_at": 1.5}})",
        R"({"a": {"saved_at": 9223372036854775808}})",
        R"({"a": 1})",
        "{\"a\": {\"settings\": [[\"x\", \"\xFF\"]]}}",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_car_profiles(text));
        const fs::path dir = make_temp_dir("damaged");
        write_text(dir / "car_profiles.json", text);
        const auto loaded = load_car_profiles(dir);
        EXPECT_TRUE(loaded.profiles.empty());
        EXPECT_TRUE(loaded.damaged);
    }
    // A store that does not exist yet also reads as empty but is not reported as damaged, so
    // callers can tell a first run from a broken file.
    const fs::path none = make_temp_dir("missing");
    EXPECT_FALSE(load_car_profiles(none).damaged);
    EXPECT_TRUE(read_car_profiles(none).empty());
}

namespace {

// Only the game root is created. The documents folder is left out so that a test can prove nothing
// was written there.
struct Game {
    EditPaths paths;
    fs::path controls;
    Game() {
        const fs::path base = make_temp_dir("cargame");
        paths = {base / "game", base / "docs", base / "backups"};
        fs::create_directories(paths.root);
        controls = paths.docs / "cfg" / "controls.ini";
    }
};

} // namespace

TEST(CarProfiles, CaptureTakesTheTableLockAndPedals) {
    Game g;
    write_text(g.controls,
               "; player's notes\r\n[STEER]\r\nLOCK=720\r\nFF_GAIN=0.75\r\n"
               "[FF_ENHANCEMENT]\r\nROAD=0.2\r\n[BRAKES]\r\nMIN=0.05\r\nMAX=0.9\r\nGAMMA=2.2\r\n");
    // LOCK goes to its own field and does not appear among the settings.
    const CarProfile p = capture_car_profile(g.paths, {});
    EXPECT_EQ(p.settings, (SettingPairs{{"ac:doc:controls:STEER:FF_GAIN", "0.75"},
                                        {"ac:doc:controls:FF_ENHANCEMENT:ROAD", "0.2"}}));
    EXPECT_EQ(p.lock, 720u);
    const Controls model = read_controls(g.paths.docs, {});
    ASSERT_EQ(p.pedals.size(), model.pedals.size());
    for (std::size_t i = 0; i < p.pedals.size(); ++i)
        EXPECT_EQ(p.pedals[i].id, model.pedals[i].id);
    // Capturing leaves the time at 0; it does not read the clock.
    EXPECT_EQ(p.saved_at, 0);
}

TEST(CarProfiles, ApplyClampsIgnoresStrangersAndStopsAtTheFirstFailure) {
    {
        // Identifiers are matched by exact case, so "steer" is as foreign as the video setting.
        Game g; // only identifiers outside the table: no file is touched
        CarProfile p{
            {{"ac:doc:video:VIDEO:VSYNC", "1"}, {"ac:doc:controls:steer:FF_GAIN", "1"}}, std::nullopt, {}, 0};
        ASSERT_TRUE(apply_car_profile(g.paths, p, {}));
        EXPECT_FALSE(fs::exists(g.paths.docs));
    }
    // Lock is held to 40..9000 and gamma to 0.2..20. From is capped at 100 first, then to is
    // raised to at least from: 120/50 becomes 100/100, and 30/20 becomes 30/30.
    struct Case {
        std::uint32_t lock, want_lock;
        PedalCal cal;
        std::uint32_t from, to;
        double gamma;
    } cases[] = {
        {30, 40, {"THROTTLE", 120, 50, 0.1}, 100, 100, 0.2},
        {10000, 9000, {"THROTTLE", 30, 20, 25.0}, 30, 30, 20.0},
        {900, 900, {"THROTTLE", 10, 90, 1.5}, 10, 90, 1.5},
    };
    for (const Case& c : cases) {
        Game g;
        // The lower-case "throttle" entry must be ignored; its 50, 60 and 3.0 would otherwise show
        // up in the checks on THROTTLE below.
        CarProfile p{{{"ac:doc:controls:STEER:FF_GAIN", "0.6"}},
                     c.lock,
                     {c.cal, {"throttle", 50, 60, 3.0}, {"BRAKES", 7, 80, 1.1}},
                     0};
        ASSERT_TRUE(apply_car_profile(g.paths, p, {}));
        const Controls m = read_controls(g.paths.docs, {});
        EXPECT_EQ(m.steer.lock, c.want_lock);
        const auto& throttle =
            *std::find_if(m.pedals.begin(), m.pedals.end(), [](auto& x) { return x.id == "THROTTLE"; });
        const auto& brakes =
            *std::find_if(m.pedals.begin(), m.pedals.end(), [](auto& x) { return x.id == "BRAKES"; });
        EXPECT_EQ(throttle.from, c.from);
        EXPECT_EQ(throttle.to, c.to);
        EXPECT_NEAR(throttle.gamma, c.gamma, 1e-9);
        EXPECT_EQ(brakes.from, 7u);
        EXPECT_EQ(ini_get(*read_ini(g.controls), "STEER", "FF_GAIN"), "0.6");
    }
    {
        // A folder stands where camera_onboard.ini should go, so that write fails. Lock 300 is
        // within range, so finding 720 afterwards shows that the lock is not written once the
        // settings have failed.
        Game g; // the settings cannot be written: controls.ini keeps its lock
        write_text(g.controls, "[STEER]\r\nLOCK=720\r\n");
        fs::create_directories(g.paths.docs / "cfg" / "camera_onboard.ini");
        CarProfile p{{{"ac:doc:camera_onboard:MODE:FOV", "60"}}, 300u, {}, 0};
        EXPECT_FALSE(apply_car_profile(g.paths, p, {}));
        EXPECT_EQ(read_controls(g.paths.docs, {}).steer.lock, 720u);
    }
}

// Only the named key goes: its neighbour LOCK, the other section and the CRLF line ends stay as
// they were. Removing a key from a file that does not exist must not create that file.
TEST(CarProfiles, RemoveSettingKeysLeavesTheRest) {
    Game g;
    write_text(g.controls, "[STEER]\r\nFF_GAIN=1\r\nLOCK=900\r\n[FF_ENHANCEMENT]\r\nROAD=0.3\r\n");
    remove_setting_keys(g.paths, {"ac:doc:controls:STEER:FF_GAIN", "ac:doc:camera_onboard:MODE:FOV"});
    EXPECT_EQ(read_text(g.controls), "[STEER]\r\nLOCK=900\r\n[FF_ENHANCEMENT]\r\nROAD=0.3\r\n");
    EXPECT_FALSE(fs::exists(g.paths.docs / "cfg" / "camera_onboard.ini"));
}
