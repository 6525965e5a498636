/*
 * Checks the stored log of the last session and the last tuning run at three levels: exact text
 * against golden files, what the reader accepts or refuses, and updates on disk. The full() log
 * serves both the golden and the update tests, so changing it means changing fps_full.json as
 * well.
 */
#include "ac/telemetry/fps_log.hpp"

#include <ac/core/json.hpp>
#include <gtest/gtest.h>
#include <vyre/testing/temp_home.hpp>

namespace ac::telemetry {
namespace {

namespace fs = std::filesystem;

// Loads the expected text from the test data folder; comparisons are on the exact text, so layout
// and number format count too.
std::string golden(const char* name) { return vyre::testing::read_text(fs::path(VYRE_TEST_DATA) / name); }

// Fills both members and mixes the cases: one run without windows and one with 120, whole and
// fractional rates, and a session without a layout.
FpsLog full() {
    FpsLog log;
    log.last_session = SessionFps{FpsStats{59.5, 41.0, 44.25, 240, 60.0}, "bmw_m3_e30_drift", "drift", std::nullopt, 1700000000};
    TuneReport r;
    r.target = 144;
    r.runs = {TuneRun{GraphicsPreset::Quality, FpsStats{100.0, 88.0, 88.0, 0, 10.0}, false},
              TuneRun{GraphicsPreset::Balanced, FpsStats{120.5, 90.0, 91.5, 120, 30.25}, false}};
    // Deliberately not the preset of either run above, so the test shows that the choice is stored
    // on its own and not derived from the runs.
    r.chosen = GraphicsPreset::Competitive;
    log.last_tune = TuneEntry{r, 1700000100};
    return log;
}

TEST(FpsLog, GoldenFiles) {
    EXPECT_EQ(write_fps_log(FpsLog{}), golden("fps_empty.json"));
    EXPECT_EQ(write_fps_log(full()), golden("fps_full.json"));
    // A tuning run cancelled before its first measurement: no runs and no chosen preset, which the
    // JSON form below shows as an empty list and null.
    FpsLog failed;
    TuneReport r;
    r.target = 60;
    r.cancelled = true;
    failed.last_tune = TuneEntry{r, 0};
    EXPECT_EQ(write_fps_log(failed), golden("fps_failed_tune.json"));
    // Reading a golden file and writing it again must give the same text, so the reader may lose
    // nothing the writer stores.
    for (const char* f : {"fps_empty.json", "fps_full.json", "fps_failed_tune.json"})
        EXPECT_EQ(write_fps_log(*parse_fps_log(golden(f))), golden(f)) << f;
    EXPECT_EQ(ac::core::dump_json(tune_report_json(r)),
              R"({"target":60,"runs":[],"chosen":null,"reached":false,"cancelled":true})");
}

TEST(FpsLog, ReaderTable) {
    // Valid pieces spliced into the rows below, so that a refused row fails for the one thing its
    // name tells.
    const std::string report = R"({"target":60,"runs":[],"chosen":"quality","reached":true,"cancelled":false})";
    const std::string stats = R"({"avg":60,"min":50.5,"low_1pct":51,"windows":3,"seconds":10})";
    // Missing top-level members and a missing chosen are allowed, but a report without cancelled
    // or a session without at makes the whole log unreadable. The target must be a whole number of
    // at least 0, so 60.0 and -1 are both refused.
    struct Case {
        const char* name;
        std::string text;
        bool reads, session, tune; // a log that does not read is the empty log to its callers
    } cases[] = {
        {"empty object", "{}", true, false, false},
        {"last_session null, no last_tune", R"({"last_session":null})", true, false, false},
        {"extra member", R"({"x":[1,{"y":2}],"last_tune":{"report":)" + report + R"(,"at":5}})", true, false, true},
        {"report without cancelled", R"({"last_tune":{"report":{"target":60,"runs":[],"reached":true},"at":5}})", false, false, false},
        {"report without chosen", R"({"last_tune":{"report":{"target":60,"runs":[],"reached":true,"cancelled":false},"at":5}})", true, false, true},
        {"chosen Quality", R"({"last_tune":{"report":{"target":60,"runs":[],"chosen":"Quality","reached":true,"cancelled":false},"at":5}})", false, false, false},
        {"target 60.0", R"({"last_tune":{"report":{"target":60.0,"runs":[],"reached":true,"cancelled":false},"at":5}})", false, false, false},
        {"target -1", R"({"last_tune":{"report":{"target":-1,"runs":[],"reached":true,"cancelled":false},"at":5}})", false, false, false},
        {"avg 60 and whole floats", R"({"last_session":{"fps":)" + stats + R"(,"car_id":"a","track_id":"b","at":1}})", true, true, false},
        {"session without at", R"({"last_session":{"fps":)" + stats + R"(,"car_id":"a","track_id":"b"}})", false, false, false},
        {"a member twice", R"({"last_session":null,"last_session":null})", false, false, false},
        {"a member twice inside", R"({"last_tune":{"report":)" + report + R"(,"at":5,"at":6}})", false, false, false},
        {"a byte-order mark", "\xEF\xBB\xBF{}", false, false, false},
        {"text after", "{} x", false, false, false},
        {"whitespace around", " \r\n{}\n\t", true, false, false},
        {"an array", "[]", false, false, false},
        {"not UTF-8", "{\"x\":\"\xE9\"}", false, false, false},
        {"a run with an unknown profile", R"({"last_tune":{"report":{"target":60,"runs":[{"profile":"ultra","fps":)" + stats + R"(,"passed":true}],"reached":true,"cancelled":false},"at":5}})", false, false, false},
    };
    for (const auto& c : cases) {
        auto log = parse_fps_log(c.text);
        ASSERT_EQ(log.has_value(), c.reads) << c.name;
        // Rows that are meant to be refused end here, as there is no log to look into.
        if (!log) continue;
        EXPECT_EQ(log->last_session.has_value(), c.session) << c.name;
        EXPECT_EQ(log->last_tune.has_value(), c.tune) << c.name;
    }
    // The rows above check presence only; this one checks values. Numbers written as 60, 51 and 10
    // must arrive as floating-point figures, and an absent layout stays empty.
    auto whole = parse_fps_log(R"({"last_session":{"fps":)" + stats + R"(,"car_id":"a","track_id":"b","at":1}})");
    EXPECT_EQ(whole->last_session->fps, (FpsStats{60.0, 50.5, 51.0, 3, 10.0}));
    EXPECT_FALSE(whole->last_session->layout_id);
}

TEST(FpsLog, UpdateReplacesOneMemberAndKeepsADamagedFileAside) {
    // The folder "new" does not exist yet: reading must give the empty log, and the first update
    // has to create it.
    const fs::path dir = vyre::testing::make_temp_dir("appdata") / "new";
    EXPECT_EQ(read_fps_log(dir), FpsLog{});
    update_fps_log(dir, [](FpsLog& log) { log.last_tune = full().last_tune; });
    // Must keep the tuning entry stored by the call before. The members are set in the opposite
    // order to full(), yet the file must match the golden text.
    update_fps_log(dir, [](FpsLog& log) { log.last_session = full().last_session; });
    EXPECT_EQ(read_fps_log(dir), full());
    EXPECT_EQ(vyre::testing::read_text(dir / "fps.json"), golden("fps_full.json"));

    // A file that does not read loses nothing: it is kept aside before the new one is written.
    vyre::testing::write_text(dir / "fps.json", "{\"last_tune\":{\"report\":{}}} hand-edited");
    update_fps_log(dir, [](FpsLog& log) { log.last_session = full().last_session; });
    FpsLog only;
    // Only the session is expected, since nothing from the damaged text is carried over into the
    // new log.
    only.last_session = full().last_session;
    EXPECT_EQ(read_fps_log(dir), only);
    // The aside name has a varying end, so files are matched by prefix. Exactly one must exist,
    // holding the damaged text unchanged.
    int aside = 0;
    for (const auto& e : fs::directory_iterator(dir))
        if (vyre::testing::path_text(e.path().filename()).starts_with("fps.json.damaged-")) {
            ++aside;
            EXPECT_EQ(vyre::testing::read_text(e.path()), "{\"last_tune\":{\"report\":{}}} hand-edited");
        }
    EXPECT_EQ(aside, 1);
}

} // namespace
} // namespace ac::telemetry
