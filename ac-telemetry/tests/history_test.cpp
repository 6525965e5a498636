/*
 * Pins the text form of the drive history, one JSON object to a line, and how forgiving its reader
 * is. Entries go from struct to line and back, then through whole texts, and last through a real
 * file in a temporary folder, where appending and reading must agree. A bad line costs only
 * itself, and what is read comes back newest first although the file grows oldest first. The quick
 * line reader is also held against the general one, so a change to either must keep both giving
 * the same answer.
 */
#include "ac/telemetry/history.hpp"
#include "vyre/testing/os_errors.hpp"

#include <ac/core/json.hpp>
#include <gtest/gtest.h>
#include <vyre/testing/temp_home.hpp>

namespace ac::telemetry {
namespace {

namespace fs = std::filesystem;

// Fills each optional part, so that a member lost in writing or reading shows up as an inequality.
// The quotes in the car name and the dot in the track name exercise escaping and UTF-8, and -3
// shows that levels may be negative.
Entry full() {
    Entry e;
    e.at = 1700000000;
    e.car_id = "bmw_m3_e30_drift";
    e.car_name = "BMW M3 E30 \"Drift\"";
    e.track_id = "drift";
    e.layout_id = "main";
    e.track_name = "Drift \u00b7 Club";
    e.mode = "online";
    e.duration_secs = 612;
    e.drift = DriftScore{4321, 7, -3};
    e.fps = FpsStats{59.5, 12.0, 0.1, 27, 6.75};
    // These are 32-bit floats, while the fps figures above are doubles. 1.0000001f is the next
    // float above 1, so it proves that the text keeps enough digits to give the same float back.
    e.summary = Summary{12.0f, 0.1f, 99.5f, 45.2f, 30.0f, 1.5f, 0.25f, 1.0000001f, 2, true};
    e.has_telemetry = true;
    return e;
}

// Compared byte for byte with the writer's output, so member order, the missing spaces and the
// ".0" of whole floats are all part of the format. The dot of the track name stands as UTF-8, not
// as an escape.
const char* kFullLine =
    R"({"at":1700000000,"car_id":"bmw_m3_e30_drift","car_name":"BMW M3 E30 \"Drift\"","track_id":"drift",)"
    R"("layout_id":"main","track_name":"Drift · Club","mode":"online","duration_secs":612,)"
    R"("drift":{"points":4321,"combos":7,"levels":-3},)"
    R"("fps":{"avg":59.5,"min":12.0,"low_1pct":0.1,"windows":27,"seconds":6.75},)"
    R"("summary":{"seconds":12.0,"distance_km":0.1,"top_speed":99.5,"max_angle":45.2,"avg_drift_angle":30.0,)"
    R"("drift_seconds":1.5,"drift_share":0.25,"longest_drift":1.0000001,"drifts":2,"angle_ok":true},)"
    R"("has_telemetry":true})";

// Parts that are not set are written as null and not left out, while unset texts are written as
// "". An entry without a layout therefore differs from one whose layout is an empty text.
const char* kBareLine =
    R"({"at":5,"car_id":"","car_name":"","track_id":"","layout_id":null,"track_name":"","mode":"",)"
    R"("duration_secs":0,"drift":null,"fps":null,"summary":null,"has_telemetry":false})";

TEST(History, LineForms) {
    EXPECT_EQ(write_history_entry(full()), kFullLine);
    Entry bare;
    bare.at = 5;
    EXPECT_EQ(write_history_entry(bare), kBareLine);
    // The parser returns an optional; comparing it directly with an entry also fails when nothing
    // was read, so no separate check is needed.
    EXPECT_EQ(parse_history_line(kFullLine), full());
    EXPECT_EQ(parse_history_line(kBareLine), bare);
    // The answer of the commands is the same object.
    EXPECT_EQ(ac::core::dump_json(entry_json(full())), kFullLine);
    // Control characters are escaped; the rest stays itself.
    Entry odd;
    // The count of 7 covers a, tab, b, 0x01, line feed and the two UTF-8 bytes of é. The expected
    // fragment is a raw string, so its \t and \n are a backslash and a letter; an unescaped line
    // feed would break the entry into two lines.
    odd.car_name = std::string("a\tb\x01\n\xc3\xa9", 7);
    EXPECT_NE(write_history_entry(odd).find(R"("car_name":"a\tb\u0001\né")"), std::string::npos);
    EXPECT_EQ(parse_history_line(write_history_entry(odd))->car_name, odd.car_name);
    // A value not finite is written as null, and such a line does not read back.
    Entry inf = full();
    // One null where fps needs a number refuses the whole line, not just the fps part.
    inf.fps->avg = std::numeric_limits<double>::infinity();
    EXPECT_NE(write_history_entry(inf).find(R"("avg":null)"), std::string::npos);
    EXPECT_FALSE(parse_history_line(write_history_entry(inf)).has_value());
}

// Line templates: `$` stands for the rest of a minimal good line.
std::string line(std::int64_t at, const std::string& extra = "") {
    // Gives {"at":7,"car_id":"c7"} for 7, so a test can tell from the car_id which line was read.
    // `extra` goes in before the closing brace and must bring its own leading comma.
    return "{\"at\":" + std::to_string(at) + ",\"car_id\":\"c" + std::to_string(at) + "\"" + extra + "}";
}

// Each case is a whole file text. The limits sit next to each other: 2^64-1 fits duration_secs,
// while 2^63 is one too many for the signed `at` and 2^32 one too many for windows. A known member
// with a wrong type, or any member of drift, fps or summary missing, drops the line; an unknown
// member does not. A byte-order mark is accepted at the start of the file only, so before a later
// line it makes that line unreadable.
TEST(History, ReaderTable) {
    struct Case {
        const char* name;
        std::string text;
        // An empty list means that no line was accepted. The order matters too: for ties the two
        // c7 must both follow c9, and a later test tells them apart by their mode.
        std::vector<std::string> car_ids; // of the entries read, newest first
    } cases[] = {
        {"empty file", "", {}},
        {"blank lines only", "\n  \n\t\r\n\n", {}},
        {"broken lines only", "{\n}{}\nnull\n[1]\n\"x\"\n", {}},
        {"a broken line between good ones", line(1) + "\n{\"at\":\n" + line(2) + "\n", {"c2", "c1"}},
        {"CRLF", line(1) + "\r\n" + line(2) + "\r\n", {"c2", "c1"}},
        {"no final line feed", line(1) + "\n" + line(2), {"c2", "c1"}},
        {"a torn last line", line(1) + "\n{\"at\":2,\"car_i", {"c1"}},
        {"an extra member", line(1, R"(,"extra":{"x":[1,2,{"y":null}]})"), {"c1"}},
        {"drift without levels", line(1, R"(,"drift":{"points":1,"combos":2})"), {}},
        {"drift with an extra member", line(1, R"(,"drift":{"points":1,"combos":2,"levels":3,"x":"y"})"), {"c1"}},
        {"fps without seconds", line(1, R"(,"fps":{"avg":1,"min":1,"low_1pct":1,"windows":1})"), {}},
        {"summary as a list", line(1, R"(,"summary":[1])"), {}},
        {"negative duration_secs", line(1, R"(,"duration_secs":-1)"), {}},
        {"duration_secs 2^64-1", line(1, R"(,"duration_secs":18446744073709551615)"), {"c1"}},
        {"at 5.5", "{\"at\":5.5}", {}},
        {"at 2^63", "{\"at\":9223372036854775808}", {}},
        {"at negative", line(-5), {"c-5"}},
        {"car_id null", "{\"at\":1,\"car_id\":null}", {}},
        {"layout_id null", line(1, R"(,"layout_id":null)"), {"c1"}},
        {"has_telemetry as 1", line(1, R"(,"has_telemetry":1)"), {}},
        {"windows beyond 32 bits", line(1, R"(,"fps":{"avg":1,"min":1,"low_1pct":1,"windows":4294967296,"seconds":1})"), {}},
        {"a member twice", "{\"at\":1,\"car_id\":\"a\",\"car_id\":\"b\"}", {}},
        {"a member twice inside drift", line(1, R"(,"drift":{"points":1,"points":1,"combos":2,"levels":3})"), {}},
        {"text after the object", line(1) + " x", {}},
        {"spaces and tabs around", " \t" + line(1) + " \t", {"c1"}},
        {"a byte-order mark starting the file", "\xEF\xBB\xBF" + line(1) + "\n" + line(2), {"c2", "c1"}},
        {"a byte-order mark inside", line(1) + "\n\xEF\xBB\xBF" + line(2), {"c1"}},
        {"a non-UTF-8 line among good ones", line(1) + "\n{\"at\":3,\"car_id\":\"\xE9\"}\n" + line(2) + "\n", {"c2", "c1"}},
        {"ties keep the file's order", line(7, R"(,"mode":"first")") + "\n" + line(9) + "\n" +
                                           line(7, R"(,"mode":"second")") + "\n",
         {"c9", "c7", "c7"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> ids;
        // Only the ids are collected, so a case checks which lines survive and in what order, not
        // their other values.
        for (const auto& e : parse_history_text(c.text)) ids.push_back(e.car_id);
        EXPECT_EQ(ids, c.car_ids) << c.name;
    }
}

TEST(History, TheFastPathAgreesWithTheGeneralReader) {
    // The writer's own lines with numbers and texts at the edges of the scan, each read both ways.
    std::vector<std::string> lines = {kFullLine, kBareLine};
    // Holds both good numbers and texts JSON forbids, such as "01", "1." and "-". Around them lie
    // the limits of 32-bit and 64-bit integers and of floats, where two readers are likeliest to
    // differ.
    const char* numbers[] = {"0", "-0", "-0.0", "1", "1.5e3", "1e999", "1e-400", "3.4028236e38", "1e39",
                             "9223372036854775807", "9223372036854775808", "18446744073709551615",
                             "18446744073709551616", "4294967296", "01", "1.", "-", "0.30000001192092896"};
    for (const char* n : numbers) {
        const std::string v(n);
        // The same number goes into signed, unsigned, double and float members at once. One place
        // that refuses it refuses the line: 4294967296 fits `at` but not windows, so there the
        // readers must agree on the refusal.
        lines.push_back(R"({"at":)" + v + R"(,"car_id":"a","car_name":"b","track_id":"c","layout_id":null,"track_name":"d","mode":"e","duration_secs":)" + v +
                        R"(,"drift":{"points":)" + v + R"(,"combos":1,"levels":2},"fps":{"avg":)" + v + R"(,"min":1.0,"low_1pct":1.0,"windows":)" + v +
                        R"(,"seconds":1.0},"summary":{"seconds":)" + v + R"(,"distance_km":0.1,"top_speed":1.0,"max_angle":0.0,"avg_drift_angle":0.0,"drift_seconds":0.0,"drift_share":0.0,"longest_drift":0.0,"drifts":)" + v +
                        R"(,"angle_ok":false},"has_telemetry":false})");
    }
    // Each text stands both as car_id, which must be a string, and as layout_id, which may be
    // null. The "\t" case holds a real tab byte inside the quotes, unlike the escaped forms before
    // it.
    for (const char* t : {R"("a\"b")", R"("a\\b")", R"("\u00e9")", "\"\t\"", "\"\xc3\xa9\"", "null", "1"})
        lines.push_back(std::string(R"({"at":1,"car_id":)") + t + R"(,"car_name":"","track_id":"","layout_id":)" + t +
                        R"(,"track_name":"","mode":"","duration_secs":0,"drift":null,"fps":null,"summary":null,"has_telemetry":true})");
    lines.push_back(std::string(kBareLine) + " \t");
    lines.push_back(" " + std::string(kBareLine));
    for (const auto& l : lines) {
        auto fast = parse_history_line(l);
        auto general = parse_history_line_general(l);
        // Has to be an ASSERT: the next line dereferences both results after looking at `fast`
        // alone.
        ASSERT_EQ(fast.has_value(), general.has_value()) << l;
        // Comparing the written lines instead of the entries also catches a lost minus sign, since
        // 0.0 == -0.0 holds but their texts differ.
        if (fast) { EXPECT_EQ(write_history_entry(*fast), write_history_entry(*general)) << l; }
    }
    // Index 2 is the first generated line, after the two fixed ones; adding a fixed line in front
    // would shift it. Without this check, two readers that refused all the generated lines would
    // still agree.
    EXPECT_TRUE(parse_history_line(lines[2]).has_value()); // "0" everywhere reads
}

// Only the top level is this lenient: a missing layout_id reads like null, and a missing
// has_telemetry like false.
TEST(History, MissingMembersTakeDefaults) {
    auto e = parse_history_line(R"({"at":3,"car_id":"x","extra":1})");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->mode, "");
    EXPECT_FALSE(e->layout_id.has_value());
    EXPECT_FALSE(e->summary.has_value());
    EXPECT_FALSE(e->has_telemetry);
    auto ties = parse_history_text(line(7, R"(,"mode":"first")") + "\n" + line(7, R"(,"mode":"second")"));
    ASSERT_EQ(ties.size(), 2u);
    EXPECT_EQ(ties[0].mode, "first");
    // Floats of the summary are taken at 32 bits from their text.
    auto s = parse_history_line(line(1, R"(,"summary":{"seconds":0.1,"distance_km":1,"top_speed":1e-50,"max_angle":0,"avg_drift_angle":0,"drift_seconds":0,"drift_share":0,"longest_drift":0,"drifts":0,"angle_ok":false})"));
    // Too small and too large are treated differently: 1e-50 lies below the smallest float and
    // reads as 0, while 1e39 lies above the largest, about 3.4e38, and refuses the line.
    ASSERT_TRUE(s && s->summary);
    EXPECT_EQ(s->summary->seconds, 0.1f);
    EXPECT_EQ(s->summary->top_speed, 0.0f);
    EXPECT_FALSE(parse_history_line(line(1, R"(,"summary":{"seconds":1e39,"distance_km":1,"top_speed":1,"max_angle":0,"avg_drift_angle":0,"drift_seconds":0,"drift_share":0,"longest_drift":0,"drifts":0,"angle_ok":false})")));
}

// The steps share one folder and build on each other, so their order matters: the first append has
// to create the file, and the later ones extend or replace what stands there.
TEST(History, FileReadingAndAppending) {
    const fs::path dir = vyre::testing::make_temp_dir("appdata");
    EXPECT_TRUE(read_history(dir).empty()); // no file
    ASSERT_TRUE(append_history_entry(dir, full()).has_value());
    Entry second;
    second.at = 1700000100;
    second.car_id = "b";
    ASSERT_TRUE(append_history_entry(dir, second).has_value());
    // Checks the raw bytes: appended entries stand in the order of the calls, each ended by a line
    // feed. The reads below turn that order round, because `second` has the later `at`.
    EXPECT_EQ(vyre::testing::read_text(dir / "history.jsonl"), std::string(kFullLine) + "\n" + write_history_entry(second) + "\n");
    auto read = read_history(dir);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0], second);
    EXPECT_EQ(read[1], full());

    // A torn last line: the next line still stands on its own.
    vyre::testing::write_text(dir / "history.jsonl", std::string(kFullLine) + "\n{\"at\":9,\"car");
    // The append must notice that the file does not end in a line feed and add one first.
    // Otherwise the new entry would be glued to the torn piece and both would be lost.
    ASSERT_TRUE(append_history_entry(dir, second).has_value());
    EXPECT_EQ(vyre::testing::read_text(dir / "history.jsonl"),
              std::string(kFullLine) + "\n{\"at\":9,\"car\n" + write_history_entry(second) + "\n");
    // Three lines stand in the file, but the torn one is skipped.
    EXPECT_EQ(read_history(dir).size(), 2u);

    // A folder in the file's place: the append fails, the reader sees nothing, the checked reader
    // says why.
    const fs::path bad = vyre::testing::make_temp_dir("bad");
    fs::create_directories(bad / "history.jsonl");
    EXPECT_FALSE(append_history_entry(bad, second).has_value());
    EXPECT_TRUE(read_history(bad).empty());
    auto checked = read_history_checked(bad);
    ASSERT_FALSE(checked.has_value());
    EXPECT_NE(checked.error().find(vyre::testing::os_errors::text(vyre::testing::os_errors::is_a_folder)), std::string::npos)
        << checked.error();
    // A missing file counts as an empty history even for the checked reader; only a file that is
    // there and cannot be read is an error.
    EXPECT_TRUE(read_history_checked(vyre::testing::make_temp_dir("none")).has_value());
}

// The parsed order is 9, 7 first, 7 second. Writing it out backwards gives 7 second, 7 first, 9,
// and since reading keeps ties in file order, the two sevens come back swapped. A second rewrite
// would swap them again.
TEST(History, RewriteTextIsOldestFirst) {
    auto entries = parse_history_text(line(7, R"(,"mode":"first")") + "\n" + line(9) + "\n" +
                                      line(7, R"(,"mode":"second")") + "\n");
    const std::string text = history_text_oldest_first(entries);
    auto back = parse_history_text(text);
    ASSERT_EQ(back.size(), 3u);
    // Equal `at` come back in the reverse of their earlier order.
    EXPECT_EQ(back[1].mode, "second");
    EXPECT_EQ(back[2].mode, "first");
    // No entries give no bytes at all, not a lone line feed.
    EXPECT_EQ(history_text_oldest_first({}), "");
}

} // namespace
} // namespace ac::telemetry
