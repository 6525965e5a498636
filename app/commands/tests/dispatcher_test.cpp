/*
 * Sends commands by name, with JSON text as arguments, through the harness's dispatcher and
 * compares the answers as strings: `ok:` with the JSON, `error:` with the message, or `unknown`.
 * Small tables built here check name matching, exceptions and the thread a handler runs on. The
 * real table serves for argument decoding with its handlers swapped out, for stored settings with
 * them in place, and for a census of its rows. The stub handlers' run counter outlives a test, so
 * it is set to zero before use.
 */
#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "app/command.hpp"
#include "app/settings.hpp"
#include "app/testing/harness.hpp"
#include "vyre/testing/temp_home.hpp"

namespace app {
namespace {
using testing::Harness;
using testing::show;

// Atomic because `counting` also serves `scan`, a pool command, whose handler runs off the main
// thread.
std::atomic<int> g_runs{0};

Answer counting(Call& call) {
    ++g_runs;
    return Json(std::string(call.command));
}
Answer throwing(Call&) { throw std::runtime_error("boom in handler"); }
// The bytes ff and fe occur in no UTF-8 text. The handler returns normally, so the error expected
// for `bad_text` comes from handling its answer.
Answer invalid_text(Call&) { return Json(std::string("\xff\xfe")); }

// A throwing handler is listed once for each of the three manners, so an exception is tried on the
// main thread, in the pool and in a task.
const std::vector<Command>& test_table() {
    static const std::vector<Command> t = {
        {"status", Runs::Main, {}, counting},
        {"scan", Runs::Pool, {}, counting},
        {"set_root", Runs::Main, {{"path", ArgKind::String}}, counting},
        {"throw_main", Runs::Main, {}, throwing},
        {"throw_pool", Runs::Pool, {}, throwing},
        {"throw_task", Runs::Task, {}, throwing},
        {"bad_text", Runs::Main, {}, invalid_text},
    };
    return t;
}

TEST(Dispatcher, NamesMatchExactlyAndUnknownNamesRunNothing) {
    Harness h(test_table());
    g_runs = 0;
    // Near misses of `status`, among them other case, a letter short, a letter too many and a
    // trailing space: no trimming or case folding may make them match.
    for (const char* name : {"Status", "STATUS", "statu", "statuss", "status ", "", "plugin:window|status",
                             "stat\0us"}) {
        EXPECT_EQ(show(h.call(name)), "unknown") << name;
    }
    // An `unknown` answer alone would not show that no handler was started. The valid call
    // afterwards proves that the counter works, going from 0 to 1.
    EXPECT_EQ(g_runs.load(), 0);
    EXPECT_EQ(show(h.call("status")), "ok:\"status\"");
    EXPECT_EQ(g_runs.load(), 1);
}

TEST(Dispatcher, FailuresAndExceptionsBecomeTheMessage) {
    Harness h(test_table());
    EXPECT_EQ(show(h.call("throw_main")), "error:boom in handler");
    EXPECT_EQ(show(h.call("throw_pool")), "error:boom in handler");
    EXPECT_EQ(show(h.call("throw_task")), "error:boom in handler");
    EXPECT_EQ(show(h.call("bad_text")), "error:JSON error: path contains invalid UTF-8 characters");
    // The text sent has eight characters, so the parser meets the end of input at column 9. The
    // stub behind `set_root` would answer ok, so the fault is found before it is called.
    EXPECT_EQ(show(h.call("set_root", "{\"path\":")), "error:invalid args for command `set_root`: parse error at line 1, "
                                                       "column 9: syntax error while parsing value - unexpected end of "
                                                       "input; expected '[', '{', or a literal");
}

TEST(Dispatcher, MainCommandsRunOnTheMainThreadPoolCommandsElsewhere) {
    // Static because a member function of a local class cannot use the test's automatic variables,
    // and atomic because pool and task handlers write it from other threads.
    static std::atomic<bool> on_main{false};
    struct Probe {
        static Answer run(Call& call) {
            on_main = call.ctx.exec.main().is_main_thread();
            return Json(on_main.load());
        }
    };
    static const std::vector<Command> t = {{"m", Runs::Main, {}, Probe::run}, {"p", Runs::Pool, {}, Probe::run},
                                           {"t", Runs::Task, {}, Probe::run}};
    Harness h(t);
    EXPECT_EQ(show(h.call("m")), "ok:true");
    EXPECT_EQ(show(h.call("p")), "ok:false");
    EXPECT_EQ(show(h.call("t")), "ok:false");
    // A main command called from another thread is posted to the main thread.
    std::optional<Answer> got;
    // `invoke` must return without waiting for the answer: the main thread sits in `join` and
    // can't run the handler until `run_until` works through what was posted. The callback stores
    // the answer before it wakes the loop, so that the condition on `got` holds when it is looked
    // at again.
    std::thread other([&] { h.dispatcher.invoke("m", Json::object(), [&](Answer a) { got = a; h.main.wake(); }); });
    other.join();
    h.main.run_until([&] { return got.has_value(); });
    EXPECT_EQ(show(got), "ok:true");
}

TEST(Dispatcher, ArgumentsAreCheckedInRowOrderWithTheirMessages) {
    // The real rows with a handler that only says it ran: decoding is what is checked here.
    std::vector<Command> stubbed(command_table().begin(), command_table().end());
    // Replaced in a copy, so the shared table keeps its handlers. Without the swap, accepted rows
    // such as `history_delete` would do their real work.
    for (auto& c : stubbed) c.handler = [](Call&) -> Answer { return Json("ran"); };
    constexpr const char* kRan = "ok:\"ran\"";
    struct Case {
        const char* name;
        const char* args;
        const char* want;
    };
    // Errors are compared as whole messages. `set_perf` takes an array of two booleans, since only
    // the first two members are required, but refuses five because the record has four. A port of
    // 70000 is over the u16 limit of 65535, and -1 is under 0. Null is a type error for the
    // required `path` but counts as absent for the optional `extPort`.
    const Case cases[] = {
        // Extra members are ignored.
        {"set_perf", R"({"perf":{"high_priority_game":true,"idle_launcher":true},"x":1})", kRan},
        {"set_root", R"({})",
         "error:invalid args `path` for command `set_root`: command set_root missing required key path"},
        {"set_root", R"({"Path":"/x"})",
         "error:invalid args `path` for command `set_root`: command set_root missing required key path"},
        {"set_root", R"({"path":null})",
         "error:invalid args `path` for command `set_root`: invalid type: null, expected a string"},
        {"set_fullscreen", R"({"fullscreen":"true"})",
         "error:invalid args `fullscreen` for command `set_fullscreen`: invalid type: string \"true\", expected "
         "a boolean"},
        {"set_perf", R"({"perf":{"monitor_fps":true}})",
         "error:invalid args `perf` for command `set_perf`: missing field `high_priority_game`"},
        {"set_perf", R"({"perf":{"high_priority_game":true}})",
         "error:invalid args `perf` for command `set_perf`: missing field `idle_launcher`"},
        {"set_perf", R"({"perf":"fast"})",
         "error:invalid args `perf` for command `set_perf`: invalid type: string \"fast\", expected struct "
         "PerfOptions"},
        {"set_perf", R"({"perf":[true,true,true,true,true]})",
         "error:invalid args `perf` for command `set_perf`: invalid length 5, expected struct PerfOptions with 4 "
         "elements"},
        // Array form of a record: members in order.
        {"set_perf", R"({"perf":[false,false]})", kRan},
        // A member repeated inside an argument is refused; one in an ignored member is not looked at.
        {"set_perf", R"({"perf":{"high_priority_game":true,"high_priority_game":false,"idle_launcher":true}})",
         "error:invalid args `perf` for command `set_perf`: duplicate field `high_priority_game`"},
        {"set_perf", R"({"perf":[true,true],"junk":{"a":1,"a":2}})", kRan},
        {"settings_profile", R"({"profile":"Quality"})",
         "error:invalid args `profile` for command `settings_profile`: unknown variant `Quality`, expected one "
         "of `competitive`, `balanced`, `quality`"},
        {"apply_fix", R"({"fix":"vc2015"})",
         "error:invalid args `fix` for command `apply_fix`: unknown variant `vc2015`, expected one of `vc2010`, "
         "`vc2013`, `direct_x`"},
        {"online_server", R"({})",
         "error:invalid args `ip` for command `online_server`: command online_server missing required key ip"},
        {"online_server", R"({"ip":"1.2.3.4","cport":70000})",
         "error:invalid args `cport` for command `online_server`: invalid value: integer `70000`, expected u16"},
        {"online_server", R"({"ip":"1.2.3.4","cport":-1})",
         "error:invalid args `cport` for command `online_server`: invalid value: integer `-1`, expected u16"},
        {"online_server", R"({"ip":"1.2.3.4","cport":8081.5})",
         "error:invalid args `cport` for command `online_server`: invalid type: floating point `8081.5`, "
         "expected u16"},
        // Optional arguments: absent or null.
        {"online_server", R"({"ip":"1.2.3.4","cport":8081})", kRan},
        {"online_server", R"({"ip":"1.2.3.4","cport":8081,"extPort":null})", kRan},
        {"online_server", R"({"ip":"1.2.3.4","cport":8081,"extPort":"x"})",
         "error:invalid args `extPort` for command `online_server`: invalid type: string \"x\", expected u16"},
        {"music_prefs_set", R"({"kind":"car","id":"ks_bmw"})", kRan},
        {"music_prefs_set", R"({"kind":"car","id":"ks_bmw","playlist":null})",
         kRan},
        // The kind is plain text: the handler itself refuses "Car" with its own message.
        {"music_prefs_set", R"({"kind":"Car","id":"ks_bmw"})", kRan},
        {"music_prefs_set", R"({"kind":"car","id":"ks_bmw","playlist":{"name":"n"}})",
         "error:invalid args `playlist` for command `music_prefs_set`: missing field `uri`"},
        {"settings_set", R"({"values":[["a","b"],["c"]]})",
         "error:invalid args `values` for command `settings_set`: invalid length 1, expected a tuple of size 2"},
        {"history_delete", R"({"at":-5})", kRan},
        {"history_delete", R"({"at":{}})",
         "error:invalid args `at` for command `history_delete`: invalid type: map, expected i64"},
        // No arguments at all count as an empty object.
        {"weathers", "", kRan},
        {"take_outcome", "null", kRan},
    };
    for (const auto& c : cases) {
        Harness h(stubbed);
        EXPECT_EQ(show(h.call(c.name, c.args)), c.want) << c.name << " " << c.args;
    }
}

TEST(Dispatcher, RecordChangesAreStoredAndAFailedDecodeChangesNothing) {
    Harness h;
    // Two booleans fill the first two members; the two left out become true, as `want` shows.
    EXPECT_EQ(show(h.call("set_perf", R"({"perf":[false,false]})")), "ok:null");
    PerfOptions want{false, false, true, true};
    EXPECT_EQ(h.state.settings.get().perf, want);
    auto file = app_data_dir().value() / "settings.json";
    std::string before = vyre::testing::read_text(file);
    EXPECT_NE(before.find("\"idle_launcher\": false"), std::string::npos);

    // An object without `high_priority_game` fails to decode, although its `monitor_fps` is valid.
    // Memory and file must then still hold the earlier call's values, so the partly decoded record
    // was not stored.
    EXPECT_EQ(show(h.call("set_perf", R"({"perf":{"monitor_fps":false}})")).substr(0, 6), "error:");
    EXPECT_EQ(h.state.settings.get().perf, want);
    EXPECT_EQ(vyre::testing::read_text(file), before);

    // Only the four flags the player can switch are taken; the presence stays on with its buttons.
    EXPECT_EQ(show(h.call("discord_set_prefs",
                          R"({"prefs":{"enabled":false,"show_buttons":false,"show_car":false}})")),
              "ok:null");
    DiscordPrefs d = h.state.settings.get().discord;
    EXPECT_EQ(d, (DiscordPrefs{true, true, false, true, true, true}));
    EXPECT_EQ(show(h.call("discord_set_prefs", R"({"prefs":{"show_car":1}})")),
              "error:invalid args `prefs` for command `discord_set_prefs`: invalid type: integer `1`, expected a "
              "boolean");
    EXPECT_FALSE(h.state.settings.get().discord.show_car);
}

TEST(Dispatcher, TableHasEveryCommandOnceWithItsManner) {
    std::set<std::string_view> names;
    // The nested conditional below yields the chosen counter itself, so one `++` raises it. A
    // manner that is neither Main nor Pool lands in `task`.
    int main = 0, pool = 0, task = 0;
    for (const Command& c : command_table()) {
        EXPECT_TRUE(names.insert(c.name).second) << c.name;
        EXPECT_GE(c.name.size(), 4u);
        EXPECT_LE(c.name.size(), 21u);
        EXPECT_NE(c.handler, nullptr) << c.name;
        (c.runs == Runs::Main ? main : c.runs == Runs::Pool ? pool : task)++;
    }
    // The counts belong together: 49 + 22 + 2 = 73. Adding a command, or moving one to another
    // manner, means changing them here.
    EXPECT_EQ(names.size(), 73u);
    EXPECT_EQ(main, 49);
    EXPECT_EQ(pool, 22);
    EXPECT_EQ(task, 2);
    const std::set<std::string_view> pool_names = {
        "scan", "preflight", "apply_fix", "settings_page", "controls_get", "car_profile_save",
        "history_telemetry", "mod_scan", "mod_install", "csp_check", "csp_install", "online_list",
        "online_ping", "online_server", "online_install", "spotify_login", "spotify_devices",
        "spotify_player", "spotify_playlists", "spotify_control", "mcp_set_running", "open_logs"};
    // Comparing the two truth values checks both directions: a pool command absent from the list
    // fails, and so does a listed one that runs elsewhere. As 22 names are listed and 22 pool rows
    // counted, a listed name that the table lacks would show too.
    for (const Command& c : command_table())
        EXPECT_EQ(c.runs == Runs::Pool, pool_names.count(c.name) == 1) << c.name;
}

} // namespace
} // namespace app
