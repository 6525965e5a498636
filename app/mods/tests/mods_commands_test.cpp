/*
 * Runs the mod commands through the test harness against a temporary game folder, and checks both
 * the JSON answers and the files left on disk. A test scans dropped archives or folders, takes
 * job_id from the answer and hands it to mod_install or mod_cancel. The job's folder under
 * content/.vizido-staging shows whether the job still holds unpacked files. Progress events reach
 * the fixture's sink from outside the test's thread, so what the sink records is guarded by a
 * mutex.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>

#include "ac/install/install.hpp"
#include "app/mods/commands.hpp"
#include "app/testing/harness.hpp"
#include "vyre/testing/temp_home.hpp"

namespace fs = std::filesystem;
using app::Json;
using app::testing::Harness;
using app::testing::make_game;
using app::testing::show;
using vyre::testing::make_temp_dir;
using vyre::testing::write_text;

namespace {

// A stored zip of one file, made by hand (name, data).
std::string zip_of(const std::string& name, const std::string& data) {
    // Both writers are little-endian: u16 puts the low byte first and u32 the low half first, so
    // 0x04034b50 comes out as the bytes 50 4b 03 04, the "PK" signature.
    auto u16 = [](std::string& s, unsigned v) { s += char(v & 0xFF), s += char((v >> 8) & 0xFF); };
    auto u32 = [&](std::string& s, unsigned v) { u16(s, v & 0xFFFF), u16(s, v >> 16); };
    // CRC-32 worked out bit by bit: it starts from all ones, shifts right with the reflected
    // polynomial, and is inverted at the end. Empty data gives 0.
    unsigned crc = 0xFFFFFFFF;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320 ^ (crc >> 1) : crc >> 1;
    }
    crc = ~crc;
    std::string local, central, end;
    // Local header: version 20 (2.0), flag 0x800 for a UTF-8 name, method 0 (stored), and a zero
    // time and date. As nothing is compressed, the packed and unpacked sizes that follow are
    // equal.
    u32(local, 0x04034b50), u16(local, 20), u16(local, 0x800), u16(local, 0), u32(local, 0), u32(local, crc);
    u32(local, unsigned(data.size())), u32(local, unsigned(data.size())), u16(local, unsigned(name.size())), u16(local, 0);
    local += name + data;
    // The central entry repeats the checksum and sizes of the local header; the two must agree.
    u32(central, 0x02014b50), u16(central, 20), u16(central, 20), u16(central, 0x800), u16(central, 0), u32(central, 0);
    u32(central, crc), u32(central, unsigned(data.size())), u32(central, unsigned(data.size()));
    u16(central, unsigned(name.size())), u16(central, 0), u16(central, 0), u16(central, 0), u16(central, 0), u32(central, 0);
    // Offset of the local header: 0, because the one entry starts the archive.
    u32(central, 0);
    central += name;
    // End record: one entry on this disk and one in total, then the size and offset of the central
    // directory. The offset is local.size(), which holds as long as the three parts are joined in
    // the order below.
    u32(end, 0x06054b50), u16(end, 0), u16(end, 0), u16(end, 1), u16(end, 1), u32(end, unsigned(central.size()));
    u32(end, unsigned(local.size())), u16(end, 0);
    return local + central + end;
}

// Gives each test its own harness, game folder and drop folder, so that nothing a test installs is
// seen by the next.
struct ModsFixture : ::testing::Test {
    Harness h;
    fs::path game, drops;
    // What the default sink received, in order of arrival; read it under mu.
    std::vector<std::pair<std::string, Json>> events;
    std::mutex mu;
    void SetUp() override {
        game = make_game();
        drops = make_temp_dir("drops");
        // The commands find the game through this setting; with it reset, mod_scan is refused.
        h.state.settings.with([&](app::Settings& s) { s.ac_root = game; });
        // The name is a view and the payload a reference, so both are copied to be read after the
        // sink returns.
        h.dispatcher.set_event_sink([&](std::string_view name, const Json& payload) {
            std::lock_guard lock(mu);
            events.emplace_back(std::string(name), payload);
        });
    }
    // Writes an archive with a single car: file is the archive's name, which progress events show,
    // and car_name is the car's folder, which becomes its id. The display name is "A Car" for
    // every archive made here.
    fs::path car_zip(const std::string& file, const std::string& car_name) {
        const fs::path p = drops / file;
        std::ofstream(p, std::ios::binary) << zip_of("cars/" + car_name + "/ui/ui_car.json", R"({"name":"A Car"})");
        return p;
    }
    // Runs mod_scan and gives back its answer. A missing or failed answer is recorded as a test
    // failure and gives a null Json, so the answer is not dereferenced when there is none.
    Json scan(const std::vector<fs::path>& paths) {
        Json args = {{"paths", Json::array()}};
        for (const auto& p : paths) args["paths"].push_back(p.string());
        auto a = h.call("mod_scan", args.dump());
        EXPECT_TRUE(a && *a) << show(a);
        return a && *a ? a->value() : Json();
    }
    // Needs a successful scan's answer, since the folder is named after its job_id.
    fs::path staging(const Json& answer) {
        return game / "content" / ".vizido-staging" / answer["job_id"].get<std::string>();
    }
};

// A staging folder's number is the source's position in the list, not a count of archives. Folders
// take a position but are not unpacked: zip, zip, folder gives 0 and 1 and no 2, while folder, zip
// gives just 1.
TEST_F(ModsFixture, ScanLaysOutStagingFoldersBySourcePosition) {
    write_text(drops / "folder" / "track_x" / "ui" / "ui_track.json", R"({"name":"X"})");
    write_text(drops / "folder" / "track_x" / "models.ini", "");
    Json a = scan({car_zip("one.zip", "c1"), car_zip("two.zip", "c2"), drops / "folder"});
    EXPECT_TRUE(fs::is_directory(staging(a) / "0" / "cars" / "c1"));
    EXPECT_TRUE(fs::is_directory(staging(a) / "1" / "cars" / "c2"));
    EXPECT_FALSE(fs::exists(staging(a) / "2"));
    ASSERT_EQ(a["items"].size(), 3u);
    EXPECT_EQ(a["items"][2]["kind"], "track");
    EXPECT_EQ(a["items"][2]["origin"], "folder");
    // The order of keys counts too: job_id is the first.
    EXPECT_EQ(a.begin().key(), "job_id");
    // Each "extract" event names its archive by file name, and its job, so the scan can be stopped.
    {
        std::lock_guard lock(mu);
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events[0].first, "mod-progress");
        EXPECT_EQ(events[0].second.dump(),
                  R"({"stage":"extract","source":"one.zip","done":0,"total":1,"job_id":")" + a["job_id"].get<std::string>() + "\"}");
    }
    // The dropped folder has no staging copy, so the directory allowed to the window is the
    // folder's own path.
    EXPECT_EQ(h.window.calls().back(), "allow_asset_dir " + (drops / "folder").string());

    Json b = scan({drops / "folder", car_zip("three.zip", "c3")});
    EXPECT_FALSE(fs::exists(staging(b) / "0"));
    EXPECT_TRUE(fs::is_directory(staging(b) / "1" / "cars" / "c3"));
    EXPECT_NE(a["job_id"], b["job_id"]);
}

// Sources with nothing to install are no failure: the scan succeeds with empty items and one
// warning for each source. Arguments of the wrong type and a missing game folder are errors
// instead.
TEST_F(ModsFixture, ScanWarningsAndRefusals) {
    write_text(drops / "notes.txt", "hello");
    write_text(drops / "loose" / "readme.txt", "just a file");
    Json a = scan({drops / "notes.txt", drops / "loose"});
    EXPECT_EQ(a["items"], Json::array());
    EXPECT_EQ(a["warnings"], Json::array({(drops / "notes.txt").string() + ": unsupported file type (use .zip, .7z, .rar or a folder)",
                                          "loose: no cars, tracks, skins, CSP add-ons or apps found inside"}));
    EXPECT_FALSE(fs::exists(staging(a))); // nothing found: no room taken until the job ends

    // A name that is not UTF-8 never fails a scan: it goes out with U+FFFD.
    if (vyre::testing::kMakesNonUtf8Names) {
        write_text(drops / "odd" / "car\xFF" / "ui" / "ui_car.json", R"({"name":"Odd"})");
        Json odd = scan({drops / "odd"});
        ASSERT_EQ(odd["items"].size(), 1u);
        // The byte FF cannot occur in UTF-8; EF BF BD is the replacement character in its
        // three-byte form.
        EXPECT_EQ(odd["items"][0]["id"], "car\xEF\xBF\xBD");
    }

    // An empty list is a valid scan, and both arrays are present in its answer.
    Json empty = scan({});
    EXPECT_EQ(empty["items"], Json::array());
    EXPECT_EQ(empty["warnings"], Json::array());

    // A number where a path string is due. Just the prefix is compared, which leaves the decoder
    // free to word its message.
    EXPECT_EQ(show(h.call("mod_scan", R"({"paths":[1]})")).substr(0, 6), "error:");
    // The list is empty again, yet the answer is now an error: the game folder is needed even with
    // nothing to scan.
    h.state.settings.with([&](app::Settings& s) { s.ac_root.reset(); });
    EXPECT_EQ(show(h.call("mod_scan", R"({"paths":[]})")), "error:Set your Assetto Corsa folder first.");
}

// Cancelling may be repeated: the second call finds no job left and still answers null, while an
// install with the same id is told that the session has expired.
TEST_F(ModsFixture, CancelTwice) {
    Json a = scan({car_zip("one.zip", "c1")});
    const std::string args = Json{{"jobId", a["job_id"]}}.dump();
    EXPECT_EQ(show(h.call("mod_cancel", args)), "ok:null");
    // Lets background work come to an end before the disk is looked at.
    ASSERT_TRUE(h.exec.wait_idle(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
    // The parent folder goes as well, not just the job's own part of it.
    EXPECT_FALSE(fs::exists(game / "content" / ".vizido-staging"));
    EXPECT_EQ(show(h.call("mod_cancel", args)), "ok:null");
    EXPECT_EQ(show(h.call("mod_install", Json{{"jobId", a["job_id"]}, {"choices", Json::array()}}.dump())),
              "error:This install session has expired. Add the files again.");
}

TEST_F(ModsFixture, InstallThroughTheCommand) {
    Json a = scan({car_zip("one.zip", "c1"), car_zip("two.zip", "c2")});
    // Choices come in two shapes, an object or an [index, action] pair, and may be mixed; an
    // unknown key such as extra is ignored. They need not follow the scan's order. Index 0 is
    // skipped, so the report below has one entry, for index 1.
    const Json args = {{"jobId", a["job_id"]},
                       {"choices", Json::array({Json{{"index", 1}, {"action", "install"}, {"extra", true}},
                                                Json::array({0, "skip"})})}};
    EXPECT_EQ(show(h.call("mod_install", args.dump())),
              R"(ok:[{"index":1,"kind":"car","id":"c2","name":"A Car","ok":true,"message":null}])");
    EXPECT_TRUE(fs::exists(game / "content/cars/c2/ui/ui_car.json"));
    EXPECT_FALSE(fs::exists(game / "content/cars/c1"));
    EXPECT_FALSE(fs::exists(staging(a)));
    // An install ends its job, so the same arguments do not work twice.
    EXPECT_EQ(show(h.call("mod_install", args.dump())), "error:This install session has expired. Add the files again.");

    // Choices the decoder refuses before anything runs.
    for (const char* bad : {R"([{"index":0}])", R"([{"index":-1,"action":"install"}])", R"([[0,"wipe"]])", R"([[0]])"}) {
        // No job "x" exists, so any answer other than "expired" shows that the choices were
        // refused before the job was looked up. The cases are a missing action, a negative index,
        // an unknown action and a pair without its action.
        auto r = h.call("mod_install", std::string(R"({"jobId":"x","choices":)") + bad + "}");
        EXPECT_EQ(show(r).substr(0, 6), "error:") << bad;
        EXPECT_NE(show(r), "error:This install session has expired. Add the files again.") << bad;
    }
}

// The player stops a scan while it unpacks: the first progress report names the job, mod_cancel
// stops it, the scan answers "Cancelled." and keeps nothing.
TEST_F(ModsFixture, AScanIsStoppedWhileItUnpacks) {
    // The three values the two threads share, job, cancel_sent and answer, are read and written
    // under mu.
    std::condition_variable cv;
    std::string job;
    bool cancel_sent = false;
    // Takes the place of the fixture's sink, so events stays empty in this test.
    h.dispatcher.set_event_sink([&](std::string_view name, const Json& payload) {
        if (name != "mod-progress") return;
        std::unique_lock lock(mu);
        // Just the first report is held; later ones find job set and return at once.
        if (!job.empty()) return;
        job = payload["job_id"].get<std::string>();
        // Makes the main loop test its condition again, now that job is set.
        h.main.wake();
        // Waiting releases mu, which lets the main thread read job and set cancel_sent. The time
        // limit keeps a failed test from hanging.
        cv.wait_for(lock, std::chrono::seconds(30), [&] { return cancel_sent; }); // the scan holds here
    });
    const fs::path zip = car_zip("one.zip", "c1");
    std::optional<app::Answer> answer;
    // Started without waiting: h.call would wait for an answer that cannot come while the scan is
    // held in the sink.
    h.dispatcher.invoke_text("mod_scan", Json{{"paths", {zip.string()}}}.dump(), [&](app::Answer a) {
        std::lock_guard lock(mu);
        answer = std::move(a);
        h.main.wake();
    });
    ASSERT_TRUE(h.main.run_until(
        [&] {
            std::lock_guard lock(mu);
            return !job.empty();
        },
        std::chrono::steady_clock::now() + std::chrono::seconds(30)));
    // The cancel has to be answered while the scan is still held; released first, the scan could
    // finish before it was cancelled.
    EXPECT_EQ(show(h.call("mod_cancel", Json{{"jobId", job}}.dump())), "ok:null");
    {
        // Setting the flag under mu means the sink cannot miss the notification between testing
        // the flag and going to sleep.
        std::lock_guard lock(mu);
        cancel_sent = true;
    }
    cv.notify_all();
    ASSERT_TRUE(h.main.run_until(
        [&] {
            std::lock_guard lock(mu);
            return answer.has_value();
        },
        std::chrono::steady_clock::now() + std::chrono::seconds(30)));
    EXPECT_EQ(show(answer), "error:Cancelled.");
    EXPECT_FALSE(fs::exists(game / "content" / ".vizido-staging"));
    EXPECT_EQ(show(h.call("mod_install", Json{{"jobId", job}, {"choices", Json::array()}}.dump())),
              "error:This install session has expired. Add the files again.");
}

// An install cut short by the last run (here: stopped by an exception after its first file, as a
// kill would leave it) is put right at the start and reported to the front end once.
TEST_F(ModsFixture, AnInstallCutShortIsPutRightAtTheStartAndReportedOnce) {
    // The player's earlier copy has the same two files as the new one, so a half-done install
    // would leave a mix of "old" and "new".
    write_text(game / "content" / "cars" / "c1" / "ui" / "ui_car.json", R"({"name":"Old"})");
    write_text(game / "content" / "cars" / "c1" / "data.ini", "old");
    write_text(drops / "c1" / "ui" / "ui_car.json", R"({"name":"A Car"})");
    write_text(drops / "c1" / "data.ini", "new");
    Json a = scan({drops / "c1"});
    // The hook is shared by the whole process, so it is emptied again after the call; otherwise
    // later installs would throw too.
    ac::install::testing::after_each_installed_file([](std::uint64_t) { throw std::runtime_error("cut"); });
    auto cut = h.call("mod_install", Json{{"jobId", a["job_id"]}, {"choices", Json::array({Json::array({0, "install"})})}}.dump());
    EXPECT_EQ(show(cut).substr(0, 6), "error:"); // the dispatcher turns the exception into a message
    ac::install::testing::after_each_installed_file({});

    // Takes the place of the program's next start. Both files must have their old content
    // afterwards, whichever of them had been replaced before the cut.
    app::mods::recovery_setup().with_game_folder(h.ctx, game);
    EXPECT_EQ(vyre::testing::read_text(game / "content" / "cars" / "c1" / "data.ini"), "old");
    EXPECT_EQ(vyre::testing::read_text(game / "content" / "cars" / "c1" / "ui" / "ui_car.json"), R"({"name":"Old"})");
    EXPECT_EQ(show(h.call("take_interrupted")),
              R"(ok:[{"name":"A Car","restored":true,"message":"The installation of “A Car” was cut short. The copy you had before is back as it was; install it again."}])");
    EXPECT_EQ(show(h.call("take_interrupted")), "ok:[]");
}

// A thousand ids made in a tight loop share milliseconds, so the time alone could not tell them
// apart. The set drops duplicates, so its size is 1000 only if all of them differ.
TEST(ModJobIds, UniqueWithinAMillisecond) {
    app::mods::ModsState mods;
    std::set<std::string> ids;
    for (int i = 0; i < 1000; ++i) ids.insert(app::mods::next_job_id(mods));
    EXPECT_EQ(ids.size(), 1000u);
}

} // namespace
