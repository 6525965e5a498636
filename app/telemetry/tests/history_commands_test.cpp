/*
 * Sends raw JSON arguments to the history commands through the Harness and checks the answers,
 * error texts included, and the files left on disk. Entries are lines of history.jsonl and
 * recordings are separate files, joined by the at key, so the tests prepare either side directly
 * and then call a command. Listing gives newest first, while deleting rewrites the whole file
 * oldest first. A delete has to read, then rewrite, and only then remove the recording, so that a
 * failure in an earlier step loses nothing.
 */
#include "app/telemetry/history_commands.hpp"

#include <cerrno>

#include <ac/core/json.hpp>
#include <ac/telemetry/history.hpp>
#include <ac/telemetry/recording_file.hpp>
#include <vyre/platform/fs.hpp>

#include "app/settings.hpp"
#include "app/testing/harness.hpp"
#include "vyre/testing/os_errors.hpp"

namespace app::telemetry {
namespace {

namespace fs = std::filesystem;
namespace tel = ac::telemetry;
using app::testing::Harness;
using app::testing::show;

fs::path data_dir() { return app_data_dir().value(); }

// The telemetry argument only sets the flag; a test that needs the recording itself writes it
// separately.
tel::Entry entry(std::int64_t at, std::string car = "c", bool telemetry = false) {
    tel::Entry e;
    e.at = at;
    e.car_id = std::move(car);
    e.mode = "drift";
    e.has_telemetry = telemetry;
    return e;
}

// Two samples in each channel. 0.1 and 0.13 have no exact binary form, so comparing texts also
// covers how floats are written.
tel::Recording recording() {
    tel::Recording r;
    r.speed = {12.0f, 0.1f};
    r.angle = {0, 0};
    r.steer = {0, 0};
    r.gas = {0.13f, 0};
    r.brake = {0, 0};
    r.gear = {-1, 2};
    r.x = {0, 0};
    r.z = {0, 0};
    r.angle_ok = true;
    return r;
}

void write_history(const std::string& text) { vyre::testing::write_text(data_dir() / "history.jsonl", text); }
std::string history_text() { return vyre::testing::read_text(data_dir() / "history.jsonl"); }

// The integer cases sit on the edge of i64: 9223372036854775808 is one above the maximum and is
// refused, while -9223372036854775808 is the minimum itself and passes. The accepted keys match no
// entry, and deleting nothing still answers ok:null.
TEST(HistoryCommands, AtArgumentTexts) {
    Harness h;
    const std::string pre = "error:invalid args `at` for command `history_delete`: ";
    struct Case {
        const char* args;
        std::string want;
    } cases[] = {
        {R"({"at":"12"})", pre + "invalid type: string \"12\", expected i64"},
        {R"({"at":1.5})", pre + "invalid type: floating point `1.5`, expected i64"},
        {R"({"at":true})", pre + "invalid type: boolean `true`, expected i64"},
        {R"({"at":null})", pre + "invalid type: null, expected i64"},
        {R"({"at":[]})", pre + "invalid type: sequence, expected i64"},
        {R"({"at":{"a":1}})", pre + "invalid type: map, expected i64"},
        {R"({})", pre + "command history_delete missing required key at"},
        {R"({"at":9223372036854775808})", pre + "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"at":-9223372036854775808})", "ok:null"},
        {R"({"at":-5})", "ok:null"},
    };
    for (const auto& c : cases) EXPECT_EQ(show(h.call("history_delete", c.args)), c.want) << c.args;
    // The error text names the command that was called, so a second command gets the same bad
    // value. A negative key is valid here too.
    EXPECT_EQ(show(h.call("history_telemetry", R"({"at":"12"})")),
              "error:invalid args `at` for command `history_telemetry`: invalid type: string \"12\", expected i64");
    EXPECT_EQ(show(h.call("history_telemetry", R"({"at":-5})")), "ok:null");
}

TEST(HistoryCommands, ListIsNewestFirstInTheLineForms) {
    Harness h;
    // No history file exists yet, which is an empty list and not an error.
    EXPECT_EQ(show(h.call("history_list")), "ok:[]");
    tel::Entry a = entry(10, "a");
    a.fps = tel::FpsStats{60.0, 50.0, 40.0, 4, 1.0};
    a.summary = tel::Summary{12.0f, 0.1f, 36.0f, 0, 0, 0, 0, 0, 0, false};
    // The older entry comes first with an unreadable line after it, so the answer has to skip a
    // line and also turn the order round.
    write_history(tel::write_history_entry(a) + "\n{broken\n" + tel::write_history_entry(entry(20, "b")) + "\n");
    auto answer = h.call("history_list");
    ASSERT_TRUE(answer && *answer);
    // The answer as the page receives it: the lines' objects in one array, newest first.
    const std::string text = ac::core::dump_json(**answer);
    // Comparing text pins the key order and the spelling of numbers such as the summary's 0.1f,
    // which comparing parsed values could miss.
    EXPECT_EQ(text, "[" + tel::write_history_entry(entry(20, "b")) + "," + tel::write_history_entry(a) + "]");
    EXPECT_EQ(Json::parse(text).size(), 2u);
}

TEST(HistoryCommands, DeleteRewritesOldestFirstAndRemovesTheRecording) {
    Harness h;
    // Two lines share at 7; a broken line; an entry with member defaults missing.
    write_history(tel::write_history_entry(entry(7, "first")) + "\n" + "{\"at\":5,\"car_id\":\"old\"}\n" +
                  "not json\n" + tel::write_history_entry(entry(9, "nine", true)) + "\n" +
                  tel::write_history_entry(entry(7, "second")) + "\n");
    ASSERT_TRUE(tel::write_recording(data_dir(), 9, recording()));
    // Neither entry at 7 has its telemetry flag set, yet this recording must go later on: removal
    // follows the key, not the flag.
    ASSERT_TRUE(tel::write_recording(data_dir(), 7, recording()));

    // A key no entry has: still rewritten, oldest first, ties reversed, unreadable lines gone.
    EXPECT_EQ(show(h.call("history_delete", R"({"at":1234})")), "ok:null");
    // Built by hand because entry() would set the mode to drift, and the short line has no mode.
    // The rewrite spells that line out in full, with defaults for what it lacked.
    tel::Entry old;
    old.at = 5;
    old.car_id = "old";
    // Read newest first with ties in file order, the entries are nine, first, second, old. Written
    // back from the end, they become old, second, first, nine.
    EXPECT_EQ(history_text(), tel::write_history_entry(old) + "\n" + tel::write_history_entry(entry(7, "second")) + "\n" +
                                  tel::write_history_entry(entry(7, "first")) + "\n" +
                                  tel::write_history_entry(entry(9, "nine", true)) + "\n");
    auto list = h.call("history_list");
    ASSERT_TRUE(list && *list);
    EXPECT_EQ(Json::parse(ac::core::dump_json(**list))[1]["car_id"], "second"); // ties come back in the reverse of their earlier order

    // Every line of a key goes, with its recording.
    EXPECT_EQ(show(h.call("history_delete", R"({"at":7})")), "ok:null");
    EXPECT_EQ(history_text(), tel::write_history_entry(old) + "\n" + tel::write_history_entry(entry(9, "nine", true)) + "\n");
    EXPECT_FALSE(fs::exists(tel::session_recording_path(data_dir(), 7)));
    EXPECT_TRUE(fs::exists(tel::session_recording_path(data_dir(), 9)));

    EXPECT_EQ(show(h.call("history_delete", R"({"at":9})")), "ok:null");
    EXPECT_EQ(show(h.call("history_delete", R"({"at":5})")), "ok:null");
    // The last entry gone: an empty file, not a missing one.
    EXPECT_TRUE(fs::exists(data_dir() / "history.jsonl"));
    EXPECT_EQ(fs::file_size(data_dir() / "history.jsonl"), 0u);
}

TEST(HistoryCommands, DeleteWithoutAFileCreatesAnEmptyOne) {
    Harness h;
    // A missing file counts as an empty history, so the delete succeeds and its rewrite creates
    // the file.
    EXPECT_EQ(show(h.call("history_delete", R"({"at":1})")), "ok:null");
    EXPECT_EQ(history_text(), "");
}

TEST(HistoryCommands, DeleteNeverRewritesAHistoryItCannotRead) {
    Harness h;
    // A folder in the file's place gives a read error, unlike a missing file. If that error were
    // taken for an empty history, the rewrite could wipe entries that merely could not be read.
    fs::create_directories(data_dir() / "history.jsonl");
    EXPECT_EQ(show(h.call("history_delete", R"({"at":1})")),
              "error:" + vyre::testing::os_errors::text(vyre::testing::os_errors::is_a_folder));
    EXPECT_TRUE(fs::is_directory(data_dir() / "history.jsonl"));
}

TEST(HistoryCommands, AFailedRewriteKeepsTheFileAndTheRecording) {
    Harness h;
    const std::string before = tel::write_history_entry(entry(3, "x", true)) + "\n";
    write_history(before);
    ASSERT_TRUE(tel::write_recording(data_dir(), 3, recording()));
    // Makes the step that puts the new file in place fail. Passing 0 right after the call switches
    // this off again, before any check runs.
    vyre::platform::testing::fail_atomic_rename_with(vyre::testing::os_errors::access_denied);
    auto answer = show(h.call("history_delete", R"({"at":3})"));
    vyre::platform::testing::fail_atomic_rename_with(0);
    EXPECT_EQ(answer, "error:" + vyre::testing::os_errors::text(vyre::testing::os_errors::access_denied));
    EXPECT_EQ(history_text(), before);
    // The surviving line still says it has telemetry, so its recording must survive too. Removing
    // the recording before the rewrite would leave that line pointing at nothing.
    EXPECT_TRUE(fs::exists(tel::session_recording_path(data_dir(), 3)));
}

TEST(HistoryCommands, TelemetryAnswersTheRecordingOrNull) {
    Harness h;
    EXPECT_EQ(show(h.call("history_telemetry", R"({"at":4})")), "ok:null");
    ASSERT_TRUE(tel::write_recording(data_dir(), 4, recording()));
    EXPECT_EQ(show(h.call("history_telemetry", R"({"at":4})")),
              "ok:" + tel::recording_to_text(recording()));
    // JSON cut off in the middle of the object: an unreadable recording answers null, just as an
    // absent one does.
    vyre::testing::write_text(tel::session_recording_path(data_dir(), 4), "{\"hz\":10");
    EXPECT_EQ(show(h.call("history_telemetry", R"({"at":4})")), "ok:null");
}

} // namespace
} // namespace app::telemetry
