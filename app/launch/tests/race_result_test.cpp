/*
 * Checks how the text of race_out.json becomes a Raw record and how a finished session reaches the
 * caller. parse_race_result is tried on text through a table, read_race_result adds the file,
 * encoding and size conditions around it, and the last test sends an outcome through the
 * dispatcher and compares the JSON that comes out. Reading is strict for track, players and
 * sessions, where one bad value rejects the whole text, but lenient for extras, where a bad value
 * only counts as 0.
 */
#include <gtest/gtest.h>

#include <functional>

#include "ac/core/json.hpp"
#include "app/launch/race_result.hpp"
#include "vyre/testing/temp_home.hpp"
#include "app/testing/harness.hpp"

using namespace app::launch;

namespace {

const char* kFull = R"({
  "track": "drift_ks",
  "players": [{"name": "Ann", "car": "bmw_m3_e30", "skin": "red"}],
  "sessions": [{"name": "Practice", "type": 1, "laps": [], "bestLaps": []}],
  "extras": [{"name": "drift", "points": 1500, "combos": 3, "levels": 2}]
})";

struct Case {
    const char* name;
    std::string text;
    // Tested as a bool before use, since calling an empty std::function throws.
    std::function<void(const Raw&)> check; // empty: unreadable
};

} // namespace

TEST(RaceResult, ReaderTable) {
    const Raw full{"drift_ks", {{"Ann", "bmw_m3_e30", "red"}}, {{"Practice", 1, {}, {}}}, DriftScore{1500, 3, 2}};
    // The drift record is found without regard to letter case, but "drift " with a trailing space
    // does not match. Its values fall back to 0 one by one: 12.5, "3" and 2^63 give {0, 0, 0}. The
    // same 2^63 as a session type makes the text unreadable, and so do 61234.0 and 1e3 as a lap
    // time, although both are whole numbers. A missing key gets its default, while an explicit
    // null is refused.
    const Case cases[] = {
        {"full file", kFull, [&](const Raw& r) { EXPECT_EQ(r, full); }},
        {"one byte-order mark", std::string("\xEF\xBB\xBF") + kFull, [&](const Raw& r) { EXPECT_EQ(r, full); }},
        {"two byte-order marks", std::string("\xEF\xBB\xBF\xEF\xBB\xBF") + kFull,
         [&](const Raw& r) { EXPECT_EQ(r, full); }},
        {"empty object", "{}", [](const Raw& r) { EXPECT_EQ(r, Raw{}); }},
        {"capital Drift with fractional points",
         R"({"extras":[{"name":"Drift","points":12.5,"combos":"3","levels":9223372036854775808}]})",
         [](const Raw& r) { EXPECT_EQ(r.drift, (DriftScore{0, 0, 0})); }},
        {"negative drift values kept", R"({"extras":[{"name":"DRIFT","points":-5,"combos":1,"levels":0}]})",
         [](const Raw& r) { EXPECT_EQ(r.drift, (DriftScore{-5, 1, 0})); }},
        {"no drift record", R"({"extras":[1,"drift",{"name":"lap"},{"name":"drift "}]})",
         [](const Raw& r) { EXPECT_FALSE(r.drift.has_value()); }},
        {"first drift record wins", R"({"extras":[{"name":"drift","points":1},{"name":"drift","points":2}]})",
         [](const Raw& r) { EXPECT_EQ(r.drift, (DriftScore{1, 0, 0})); }},
        {"session without bestLaps",
         R"({"sessions":[{"name":"Q","laps":[{"lap":1,"time":61234,"sectors":[1,2],"tyre":"SM","x":[]}]}]})",
         [](const Raw& r) {
             // ASSERT_ leaves only this lambda, not the whole test. It is needed before the [0]
             // accesses, which would be out of range on an empty vector.
             ASSERT_EQ(r.sessions.size(), 1u);
             EXPECT_TRUE(r.sessions[0].best_laps.empty());
             ASSERT_EQ(r.sessions[0].laps.size(), 1u);
             EXPECT_EQ(r.sessions[0].laps[0].time, 61234);
             EXPECT_EQ(r.sessions[0].laps[0].sectors, (std::vector<std::int64_t>{1, 2}));
         }},
        {"extra keys at top level and inside", R"({"track":"t","other":{"a":[null]},"players":[{"name":"x","q":1}]})",
         [](const Raw& r) {
             EXPECT_EQ(r.track, "t");
             ASSERT_EQ(r.players.size(), 1u);
             EXPECT_EQ(r.players[0].name, "x");
         }},
        {"records as arrays", R"(["t",[["n","c"]],[["S",2,[[1,2,3,"H",[],99]]]]])",
         [](const Raw& r) {
             EXPECT_EQ(r.track, "t");
             // Records may also come as arrays, matched by position. A short one is filled with
             // defaults, so ["n","c"] leaves the skin empty; the lap below reads as lap 1, car 2,
             // cuts 3, tyre H, no sectors, time 99.
             EXPECT_EQ(r.players[0], (Player{"n", "c", ""}));
             EXPECT_EQ(r.sessions[0].type, 2);
             EXPECT_EQ(r.sessions[0].laps[0], (Lap{1, 2, 3, "H", {}, 99}));
         }},
        {"time 61234.0", R"({"sessions":[{"laps":[{"time":61234.0}]}]})", {}},
        {"time 1e3", R"({"sessions":[{"laps":[{"time":1e3}]}]})", {}},
        {"integer above 2^63-1", R"({"sessions":[{"type":9223372036854775808}]})", {}},
        {"skin null", R"({"players":[{"name":"a","car":"b","skin":null}]})", {}},
        {"players null", R"({"players":null})", {}},
        {"key twice", R"({"track":"a","track":"b"})", {}},
        {"surplus array element", R"([["n","c","s","x"]])", {}},
        {"surplus record positions", R"(["t",[],[],[],1])", {}},
        {"trailing garbage", R"({} x)", {}},
        {"invalid JSON", R"({"track":)", {}},
        {"top level not a record", R"("drift")", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = parse_race_result(c.text);
        if (!c.check) {
            EXPECT_FALSE(r.has_value());
            continue;
        }
        // Unlike the EXPECT above, a failure here ends the whole test, because *r must not be read
        // without a value; the remaining rows are then not run.
        ASSERT_TRUE(r.has_value());
        c.check(*r);
    }
}

TEST(RaceResult, FileReading) {
    auto dir = vyre::testing::make_temp_dir("out");
    EXPECT_FALSE(read_race_result(dir / "race_out.json").has_value());
    // C3 opens a two-byte UTF-8 sequence and 28 cannot continue it. The JSON around it is well
    // formed, so the encoding alone is at fault.
    vyre::testing::write_text(dir / "race_out.json", "{\"track\":\"\xC3\x28\"}");
    EXPECT_FALSE(read_race_result(dir / "race_out.json").has_value()) << "invalid UTF-8";
    // A good file in the same place shows that path and reading work, so the failures around it
    // come from the content.
    vyre::testing::write_text(dir / "race_out.json", kFull);
    ASSERT_TRUE(read_race_result(dir / "race_out.json").has_value());
    // Nested without end, or far larger than any result: no result, no crash, no long wait.
    vyre::testing::write_text(dir / "race_out.json",
                              "{\"track\":\"x\",\"extras\":" + std::string(100000, '[') + std::string(100000, ']') + "}");
    EXPECT_FALSE(read_race_result(dir / "race_out.json").has_value()) << "too deep";
    vyre::testing::write_text(dir / "race_out.json", kFull);
    // Sets the size to one byte over the limit; the part behind the JSON is filled with zero
    // bytes.
    std::filesystem::resize_file(dir / "race_out.json", max_race_result_bytes + 1);
    EXPECT_FALSE(read_race_result(dir / "race_out.json").has_value()) << "too large";
}

// An outcome can be taken once: the call hands it over and empties the slot, so the next call
// gives null until another one is set.
TEST(RaceResult, TakeOutcomeOnceThroughTheDispatcher) {
    app::testing::Harness h;
    EXPECT_EQ(app::testing::show(h.call("take_outcome")), "ok:null");

    auto ok = std::make_shared<SessionOutcome>();
    ok->result = parse_race_result(R"({"track":"t","players":[{"name":"A\"B"}],
        "sessions":[{"name":"P","type":1,"laps":[{"lap":1,"sectors":[5],"time":7}]}],
        "extras":[{"name":"drift","points":1500,"combos":3,"levels":2}]})");
    // Needed before the comparison, because a failed parse would leave the result empty and show
    // up only as "result":null further down.
    ASSERT_TRUE(ok->result.has_value());
    ok->duration_secs = 42;
    ok->session_at = 1700000000;
    h.state.outcome.set(ok);
    // Fields missing from the input appear with their defaults (car 0, cuts 0, empty tyre, empty
    // bestLaps), and the quote in the name is escaped again on the way out. fps, error and summary
    // were not set and come out as null, not left out.
    EXPECT_EQ(app::testing::show(h.call("take_outcome")),
              R"J(ok:{"result":{"track":"t","players":[{"name":"A\"B","car":"","skin":""}],)J"
              R"J("sessions":[{"name":"P","type":1,"laps":[{"lap":1,"car":0,"cuts":0,"tyre":"","sectors":[5],"time":7}],)J"
              R"J("bestLaps":[]}],"drift":{"points":1500,"combos":3,"levels":2}},"fps":null,"error":null,)J"
              R"J("duration_secs":42,"session_at":1700000000,"summary":null})J");
    EXPECT_EQ(app::testing::show(h.call("take_outcome")), "ok:null");

    // A failed session carries an error and no result. session_at is left unset here and must come
    // out as null and not as 0.
    auto failed = std::make_shared<SessionOutcome>();
    failed->error = "Steam is not running or no user logged in within 60 s";
    failed->duration_secs = 3;
    h.state.outcome.set(failed);
    EXPECT_EQ(app::testing::show(h.call("take_outcome")),
              R"J(ok:{"result":null,"fps":null,"error":"Steam is not running or no user logged in within 60 s",)J"
              R"J("duration_secs":3,"session_at":null,"summary":null})J");
}
