// The car-profile commands and the drive's apply and put-back, in a private home.
#include <gtest/gtest.h>

#include <ac/core/controls/car_profiles.hpp>
#include <ac/core/controls/reader.hpp>
#include <ac/core/ini.hpp>
#include <ac/core/root.hpp>
#include <ac/core/controls/writer.hpp>
#include <ac/core/settings/apply.hpp>

#include "app/command_table.hpp"
#include "app/controls/car_profiles.hpp"
#include "app/launch/drive.hpp"
#include "app/settings.hpp"
#include "app/testing/harness.hpp"
#include "vyre/testing/temp_home.hpp"

namespace fs = std::filesystem;
using app::Json;
using app::testing::Harness;
using app::testing::make_game;
using app::testing::show;
using vyre::testing::read_text;
using vyre::testing::write_text;
namespace cc = ac::core::controls;

namespace {

fs::path store_file() {
    return app::app_data_dir().value() / "car_profiles.json";
}

fs::path docs() {
    return ac::core::ac_documents_dir().value();
}

// Points the settings at a made-up game folder, which edit_paths needs. The assist is switched off
// so that no assist keys find their way into the controls file.
void set_game(Harness& h) {
    const fs::path root = make_game();
    h.state.settings.with([&](app::Settings& s) {
        s.ac_root = root;
        s.keyboard_assist = false;
    });
}

std::vector<fs::path> set_aside_files() {
    std::vector<fs::path> out;
    // With the error code a missing folder gives an empty list instead of an exception.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(store_file().parent_path(), ec))
        if (e.path().filename().string().starts_with("car_profiles.json.damaged-"))
            out.push_back(e.path());
    return out;
}

} // namespace

// Follows one store from nothing to several profiles and back, through the commands alone, and
// compares the answers with the file on disk.
TEST(CarProfileCommands, ListSaveReplaceAndDelete) {
    Harness h;
    EXPECT_EQ(show(h.call("car_profiles")), "ok:{}");
    // Saving captures the player's files and so needs the game folder; the refusal comes before
    // the store is touched, as the next check shows.
    EXPECT_EQ(show(h.call("car_profile_save", R"({"carId":"ks_mazda_mx5"})")),
              "error:Set your Assetto Corsa folder first.");
    EXPECT_FALSE(fs::exists(store_file()));
    // Deleting without a store (or a game folder) writes the empty store.
    EXPECT_EQ(show(h.call("car_profile_delete", R"({"carId":"nope"})")), "ok:null");
    EXPECT_EQ(read_text(store_file()), "{}");

    set_game(h);
    // The lock has a field of its own in the profile, so of these two keys only FF_GAIN ends up in
    // the settings list.
    write_text(cc::controls_ini_path(docs()), "[STEER]\r\nLOCK=540\r\nFF_GAIN=0.8\r\n");
    auto saved = h.call("car_profile_save", R"({"carId":"ks_mazda_mx5"})");
    ASSERT_TRUE(saved && *saved) << show(saved);
    const Json& p = saved->value();
    EXPECT_EQ(p["lock"], 540);
    EXPECT_EQ(p["settings"].dump(), R"([["ac:doc:controls:STEER:FF_GAIN","0.8"]])");
    EXPECT_GT(p["saved_at"].get<std::int64_t>(), 1700000000);
    // In alphabetical order "lock" would come first, so this shows that the object keeps the order
    // in which it was written.
    EXPECT_EQ(p.begin().key(), "settings");
    // An empty id is a key like another, and ids that differ only in case are separate cars.
    ASSERT_TRUE(h.call("car_profile_save", R"({"carId":""})").value());
    ASSERT_TRUE(h.call("car_profile_save", R"({"carId":"KS_mazda_mx5"})").value());

    auto listed = h.call("car_profiles");
    ASSERT_TRUE(listed && *listed);
    std::vector<std::string> keys;
    for (const auto& [k, v] : listed->value().items())
        keys.push_back(k);
    // The keys come in byte order: the empty one first, then "KS" before "ks", because capitals
    // sort before small letters.
    EXPECT_EQ(keys, (std::vector<std::string>{"", "KS_mazda_mx5", "ks_mazda_mx5"}));
    EXPECT_EQ(listed->value()["ks_mazda_mx5"], p);
    // Reading the store and writing it out again gives the same text, so the file is in the form
    // the writer produces.
    EXPECT_EQ(read_text(store_file()),
              cc::car_profiles_text(cc::read_car_profiles(store_file().parent_path())));

    // A new save replaces the car's profile whole.
    write_text(cc::controls_ini_path(docs()), "[STEER]\r\nLOCK=900\r\n");
    // FF_GAIN is gone from the player's file, so the list has to be empty; a merge with the old
    // profile would still show 0.8.
    auto again = h.call("car_profile_save", R"({"carId":"ks_mazda_mx5"})");
    ASSERT_TRUE(again && *again);
    EXPECT_EQ(again->value()["settings"].dump(), "[]");
    EXPECT_EQ(cc::read_car_profiles(store_file().parent_path()).at("ks_mazda_mx5").lock, 900u);

    EXPECT_EQ(show(h.call("car_profile_delete", R"({"carId":"ks_mazda_mx5"})")), "ok:null");
    // Three profiles were saved, under two spellings and the empty id, and one was deleted.
    EXPECT_EQ(cc::read_car_profiles(store_file().parent_path()).size(), 2u);
    // A missing carId is refused, unlike the empty one above.
    EXPECT_EQ(show(h.call("car_profile_delete", "{}")).substr(0, 6), "error:");
}

// Goes through the delete command because it needs no game folder, yet reads and rewrites the
// store just as a save does.
TEST(CarProfileCommands, DamagedStoreIsSetAsideBeforeAWrite) {
    // Three ways not to be a store: valid JSON whose lock is a fraction, a byte order mark before
    // an empty object, and text that is not JSON.
    const char* damaged[] = {"{\"a\": {\"lock\": 900.0}}", "\xEF\xBB\xBF{}", "not json at all"};
    for (const char* text : damaged) {
        SCOPED_TRACE(text);
        Harness h;
        // Copies left by an earlier round would upset the count of exactly one below.
        for (const fs::path& old : set_aside_files())
            fs::remove(old);
        write_text(store_file(), text);
        EXPECT_EQ(show(h.call("car_profiles")), "ok:{}");
        EXPECT_EQ(read_text(store_file()), text); // reading changes nothing
        EXPECT_EQ(show(h.call("car_profile_delete", R"({"carId":"a"})")), "ok:null");
        // Nothing is taken over from the damaged file, so the rewritten store is empty; the old
        // bytes live on only in the copy set aside.
        EXPECT_EQ(read_text(store_file()), "{}");
        const auto aside = set_aside_files();
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(read_text(aside[0]), text);
    }
}

namespace {

// A game folder, the player's edit paths and a store with two profiles, ready for a drive. The
// player's own files are left to each test, since what they hold or lack decides what is put back.
struct DriveRig {
    Harness h;
    app::EditPaths paths;
    fs::path app_data;
    DriveRig() {
        // Has to come first: edit_paths gives an error without a game folder, and value() would
        // then throw.
        set_game(h);
        paths = app::edit_paths(h.state).value();
        app_data = app::app_data_dir().value();
        cc::CarProfiles store;
        // Covers each kind of value a profile holds: settings in two different files, a lock and a
        // pedal calibration.
        store["ks_bmw_m3"] = cc::CarProfile{{{"ac:doc:controls:STEER:FF_GAIN", "0.5"},
                                             {"ac:doc:controls:FF_ENHANCEMENT:ROAD", "0.9"},
                                             {"ac:doc:camera_onboard:MODE:FOV", "62"}},
                                            360u,
                                            {{"BRAKES", 10, 90, 2.0}},
                                            1};
        // Needs both files, the camera file for the setting and controls.ini for the lock, so that
        // a failure can strike between the two.
        store["fov_only"] = cc::CarProfile{{{"ac:doc:camera_onboard:MODE:FOV", "62"}}, 360u, {}, 1};
        EXPECT_TRUE(cc::write_car_profiles(app_data, store));
    }
    fs::path controls() const { return cc::controls_ini_path(paths.docs); }
};

} // namespace

TEST(CarProfileCommands, DriveAppliesAndPutsThePlayersValuesBack) {
    DriveRig r;
    // The player has a gain and a lock but no road effect and no field of view, so one drive shows
    // both values restored and keys removed.
    const std::string player = "; mine\r\n[STEER]\r\nLOCK=900\r\nFF_GAIN=1\r\n";
    write_text(r.controls(), player);
    // A car without a profile gives an empty function, and the file stays the same to the byte.
    EXPECT_FALSE(app::controls::apply_car_profile_for_drive(r.paths, r.app_data, "other_car"));
    EXPECT_EQ(read_text(r.controls()), player);

    auto put_back = app::controls::apply_car_profile_for_drive(r.paths, r.app_data, "ks_bmw_m3");
    ASSERT_TRUE(put_back);
    auto during = ac::core::read_ini(r.controls()).value();
    EXPECT_EQ(ac::core::ini_get(during, "STEER", "FF_GAIN"), "0.5");
    EXPECT_EQ(ac::core::ini_get(during, "FF_ENHANCEMENT", "ROAD"), "0.9");
    EXPECT_EQ(ac::core::ini_get(during, "STEER", "LOCK"), "360");
    EXPECT_EQ(ac::core::ini_get(ac::core::read_ini(r.paths.docs / "cfg" / "camera_onboard.ini").value(),
                                "MODE", "FOV"),
              "62");

    // Nothing changed since the profile was applied, so each key counts as untouched: the gain
    // goes from 0.5 back to 1 and the lock from 360 back to 900.
    put_back();
    auto after = ac::core::read_ini(r.controls()).value();
    EXPECT_EQ(ac::core::ini_get(after, "STEER", "FF_GAIN"), "1");
    EXPECT_EQ(ac::core::ini_get(after, "STEER", "LOCK"), "900");
    // The keys the player's files lacked are gone again.
    EXPECT_FALSE(ac::core::ini_get(after, "FF_ENHANCEMENT", "ROAD"));
    // The profile added this key, and no captured value could undo that, so it has to be removed.
    EXPECT_FALSE(ac::core::ini_get(ac::core::read_ini(r.paths.docs / "cfg" / "camera_onboard.ini").value(),
                                   "MODE", "FOV"));
    EXPECT_EQ(cc::read_controls(r.paths.docs, {}), cc::read_controls(r.paths.docs, {}));
}

// What an assistant changes while the profile is applied stays after the drive: only the keys that
// still hold the profile's values get the player's own back.
TEST(CarProfileCommands, ChangesMadeDuringTheDriveAreKept) {
    DriveRig r;
    write_text(r.controls(), "; mine\r\n[STEER]\r\nLOCK=900\r\nFF_GAIN=1\r\n");
    auto put_back = app::controls::apply_car_profile_for_drive(r.paths, r.app_data, "ks_bmw_m3");
    ASSERT_TRUE(put_back);

    // During the drive: the force-feedback gain, the road effect the profile added, and the lock.
    ASSERT_TRUE(ac::core::apply_setting_values(
        r.paths, {{"ac:doc:controls:STEER:FF_GAIN", "0.7"}, {"ac:doc:controls:FF_ENHANCEMENT:ROAD", "0.3"}}));
    // The lock is not among the settings ids, so it is changed through the controls, as a whole
    // read and write.
    cc::Controls c = cc::read_controls(r.paths.docs, {});
    c.steer.lock = 540;
    ASSERT_TRUE(cc::write_controls(r.paths, c, {}));

    // The gain is now 0.7 and the profile left 0.5, so the player's 1 is not written. The road
    // effect was absent before, but 0.3 is not the profile's 0.9, so it is not removed either.
    put_back();
    auto after = ac::core::read_ini(r.controls()).value();
    EXPECT_EQ(ac::core::ini_get(after, "STEER", "FF_GAIN"), "0.7");
    EXPECT_EQ(ac::core::ini_get(after, "FF_ENHANCEMENT", "ROAD"), "0.3");
    EXPECT_EQ(ac::core::ini_get(after, "STEER", "LOCK"), "540");
    // What nobody touched is the player's again.
    EXPECT_FALSE(ac::core::ini_get(ac::core::read_ini(r.paths.docs / "cfg" / "camera_onboard.ini").value(),
                                   "MODE", "FOV"));
}

// The opposite of a normal drive: the undoing happens inside the apply call, and the caller is
// left with nothing to run.
TEST(CarProfileCommands, AProfileThatFailsPartWayIsUndoneAtOnce) {
    DriveRig r;
    const fs::path camera = r.paths.docs / "cfg" / "camera_onboard.ini";
    write_text(camera, "[MODE]\r\nMODE=0\r\n");
    // The field of view is written, then controls.ini cannot be read (a folder stands in its
    // place): the field of view the player did not have is taken out again at once.
    fs::create_directories(r.controls());
    // The empty function tells the caller that no profile is in force and nothing waits to be put
    // back.
    EXPECT_FALSE(app::controls::apply_car_profile_for_drive(r.paths, r.app_data, "fov_only"));
    // Compares the whole text, so a leftover FOV line or a changed line ending would fail too.
    EXPECT_EQ(read_text(camera), "[MODE]\r\nMODE=0\r\n");
}

TEST(CarProfileCommands, TheDriveHookIsInstalled) {
    app::install_features();
    // Checks only that a function is set; calling it is left to the tests above, which use the
    // function directly.
    EXPECT_TRUE(app::launch::drive_services().apply_car_profile);
}
