/*
 * Runs the tools end to end on a small game folder and user folder built on disk, mostly through
 * `run`, which flattens each result into one string. Tests read that text, or strip its "ok:" and
 * parse the rest, then look at video.ini and the backups folder to see what was really written.
 * The protocol test goes one layer higher, through `handle_line`, and the notice test calls
 * `change_notice` directly. Contexts without a game folder show which check comes first: the
 * arguments or the folder.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include <spawn.h>
#include <sys/wait.h>

#include "ac/core/json.hpp"
#include "ac/mcp/protocol.hpp"
#include "ac/mcp/tools.hpp"
#include "vyre/platform/process.hpp"
#include "vyre/testing/temp_home.hpp"

// Handed to `posix_spawn` below, so the child gets this process's environment.
extern char** environ;

namespace ac::mcp {
namespace {

namespace fs = std::filesystem;
using vyre::testing::read_text;
using vyre::testing::write_text;

// A small game folder with the patch and two module descriptions, and a user folder whose
// video.ini a player edited by hand (comments, CRLF).
struct World {
    ToolContext ctx;
    World(bool csp = true) {
        const fs::path base = vyre::testing::make_temp_dir("world");
        const fs::path root = base / "assettocorsa";
        fs::create_directories(root / "apps");
        write_text(root / "acs.exe", "MZ");
        // The "drift" tag makes this the one drift car of the two, which the status counts and the
        // `drift_only` filter rely on.
        write_text(root / "content/cars/ae86_drift/ui/ui_car.json", R"({"name":"AE86","tags":["drift"]})");
        write_text(root / "content/cars/bmw_m3/ui/ui_car.json", R"({"name":"M3"})");
        write_text(root / "content/tracks/ebisu/ui/ui_track.json", R"({"name":"Ebisu"})");
        write_text(root / "content/tracks/ebisu/models.ini", "[MODEL_0]\nFILE=a.kn5\n");
        if (csp) {
            // An empty file is enough: the status reports the patch as installed while this file
            // exists and as null once it is removed.
            write_text(root / "dwrite.dll", "");
            // FULLNAME gives this module its shown name, "FFB Tweaks". The smoke module has none
            // and is listed by its file name, so both ways of naming are covered.
            write_text(root / "extension/config/ffb_tweaks.ini",
                       "[\xE2\x84\xB9]\nFULLNAME = FFB Tweaks\n\n[GYRO]\n; Gyroscopic effect\nENABLED = 0 ; Gyro; 0 or 1\n"
                       "STRENGTH = 0.5 ; Gyro strength; from 0 to 1\n");
            write_text(root / "extension/config/smoke_fx.ini",
                       "[SMOKE]\n; Tyre smoke\nENABLED = 1 ; Thick smoke; 0 or 1\n");
        }
        const fs::path docs = base / "Documents/Assetto Corsa";
        // VSYNC=1 differs from its default and SMOKE=2 equals it, which the `changed_only` test
        // depends on. The CRLF line ends let a later test see that a write keeps them.
        write_text(docs / "cfg/video.ini",
                   "; tuned by hand for the club night\r\n[VIDEO]\r\nVSYNC=1\r\nFPS_CAP_MS=0\r\n\r\n[EFFECTS]\r\n"
                   "MOTION_BLUR=0\r\nSMOKE=2 ; keep it\r\n");
        // Neither this folder nor the backups folder is created here, so a test can take the
        // existence of `backups` as proof that a backup was made.
        ctx.app_dir = base / "appdata";
        ctx.backups = ctx.app_dir / "backups";
        ctx.root = root;
        ctx.docs = docs;
    }
    fs::path video() const { return *ctx.docs / "cfg/video.ini"; }
};

// Success and failure share one string, so a table can expect either. Callers drop the three
// characters of "ok:" before parsing; a refusal cut the same way is not valid JSON, and the parse
// throws instead of passing unnoticed.
std::string run(const ToolContext& ctx, const std::string& tool, const std::string& args) {
    auto r = call_tool(ctx, tool, json::parse(args));
    return r ? "ok:" + core::dump_json(*r) : "error:" + r.error();
}

TEST(McpTools, StatusReportsTheFolderPatchAndContent) {
    ToolContext none;
    // A missing game folder is not an error for this tool: it answers normally and names the
    // problem in the result.
    EXPECT_EQ(run(none, "get_status", "{}"),
              "ok:{\"ac_folder\":null,\"problem\":\"" + std::string(kNoGameFolder) + "\"}");
    World w;
    auto status = json::parse(run(w.ctx, "get_status", "{}").substr(3));
    EXPECT_EQ(status["custom_shaders_patch"], "installed"); // no manifest
    EXPECT_EQ(status["cars"], 2);
    EXPECT_EQ(status["drift_cars"], 1);
    EXPECT_EQ(status["tracks"], 1);
    EXPECT_EQ(status["has_backups"], false);
    EXPECT_EQ(status["connected_controllers"], json::array());
    // The same context is used after each change on disk, so the status must be read afresh on
    // every call. With the manifest in place the version text replaces "installed".
    write_text(*w.ctx.root / "extension/config/data_manifest.ini", "[VERSION]\nSHADERS_PATCH=0.2.3\nSHADERS_PATCH_BUILD=2999\n");
    write_text(w.ctx.backups / "video.ini", "x");
    status = json::parse(run(w.ctx, "get_status", "{}").substr(3));
    EXPECT_EQ(status["custom_shaders_patch"], "0.2.3");
    EXPECT_EQ(status["has_backups"], true);
    fs::remove(*w.ctx.root / "dwrite.dll");
    EXPECT_TRUE(json::parse(run(w.ctx, "get_status", "{}").substr(3))["custom_shaders_patch"].is_null());
}

TEST(McpTools, ProfilesAndRestoreCheckTheirArgumentsFirst) {
    ToolContext none;
    World w;
    struct Case {
        const ToolContext* ctx;
        const char* tool;
        const char* args;
        std::string expect;
    };
    // The first rows have a bad profile and no game folder, and the profile is what gets reported,
    // so arguments are checked before the folder. Only a JSON true confirms a restore: "true" and
    // 1 are refused. A restore without backups succeeds with 0 files. The last row has no expected
    // text and is skipped by the loop; its answer is read separately below.
    const Case cases[] = {
        {&none, "apply_graphics_profile", R"({"profile":"Quality"})", "error:profile must be competitive, balanced or quality"},
        {&none, "apply_graphics_profile", R"([])", "error:profile must be competitive, balanced or quality"},
        {&none, "apply_graphics_profile", R"({"profile":"quality"})", "error:" + std::string(kNoGameFolder)},
        {&none, "restore_original_settings", R"({"confirm":"true"})", "error:Pass confirm: true to restore."},
        {&w.ctx, "restore_original_settings", R"({"confirm":1})", "error:Pass confirm: true to restore."},
        {&w.ctx, "restore_original_settings", R"({"confirm":true})", R"(ok:{"restored_files":0})"},
        {&w.ctx, "list_settings_pages", "{}", ""},
    };
    for (const Case& c : cases)
        if (!c.expect.empty()) EXPECT_EQ(run(*c.ctx, c.tool, c.args), c.expect) << c.tool << " " << c.args;
    auto pages = json::parse(run(w.ctx, "list_settings_pages", "{}").substr(3))["pages"];
    EXPECT_EQ(pages.size(), 7u);
    EXPECT_EQ(pages[6].dump(),
              R"x({"contains":"Every Custom Shaders Patch option (large; filter with `module` or use search_settings)","id":"csp_all"})x");

    // Kept to prove that the restore brings the file back byte for byte, comments and line ends
    // included.
    const std::string before = read_text(w.video());
    auto applied = json::parse(run(w.ctx, "apply_graphics_profile", R"({"profile":"competitive"})").substr(3));
    EXPECT_GT(applied["applied"].get<int>(), 0);
    // Tests running beside this one may start a fake game: either notice of a game not applying live.
    EXPECT_THAT(applied["note"].get<std::string>(),
                ::testing::AnyOf("Changes apply the next time the game starts.",
                                 "The game is running: changes apply the next time it starts."));
    EXPECT_NE(read_text(w.video()), before);
    // The 21 characters compared end just before the number, so the test does not depend on how
    // many files the profile touched.
    EXPECT_EQ(run(w.ctx, "restore_original_settings", R"({"confirm":true})").substr(0, 21), "ok:{\"restored_files\":");
    EXPECT_EQ(read_text(w.video()), before);
}

TEST(McpTools, SetSettingsChecksEveryValueBeforeWritingAny) {
    World w;
    // An id names the source, the file, the section and the key: VSYNC under [VIDEO] in video.ini
    // ends in `video:VIDEO:VSYNC`.
    const std::string vsync = "ac:doc:video:VIDEO:VSYNC", blur = "ac:doc:video:EFFECTS:MOTION_BLUR",
                      smoke = "ac:doc:video:EFFECTS:SMOKE", greeting = "csp:chat_app:CHAT:GREETING";
    // A module with a free-text option (its control text names no kind).
    write_text(*w.ctx.root / "extension/config/chat_app.ini", "[CHAT]\nGREETING = hello ; Greeting; shown when joining\n");
    // The value is spliced in as raw JSON, so a row chooses its type as well: `true` is a boolean,
    // `"\"off\""` a string and `null` a null.
    auto one = [&](const std::string& id, const std::string& value_json) {
        return run(w.ctx, "set_settings", R"({"changes":[{"id":")" + id + R"(","value":)" + value_json + "}]}");
    };
    auto refused = [](const std::string& line) { return "error:Nothing was changed. Fix these first:\n- " + line; };
    struct Case {
        std::string id, value, expect; // expect: the stored text, or the refusal's line
    };
    // Rows run in order on one world. A switch takes booleans and words in any case with padding,
    // but not 1.0. For the 0..12 range, 12.0000000001 is stored as 12 while 13 and -0.5 are
    // refused, and "nan" and "inf" are read as numbers and fail the range. A choice takes its
    // label or its number: "high" is stored as 4.
    const Case cases[] = {
        {vsync, "true", "=1"},
        {vsync, "false", "=0"},
        {vsync, "\" YES \"", "=1"},
        {vsync, "\"off\"", "=0"},
        {vsync, "1.0", vsync + ": expected 0 or 1"},
        {vsync, "\"\"", vsync + ": expected 0 or 1"},
        {vsync, "null", vsync + ": value is missing"},
        {blur, "12.0000000001", "=12"},
        {blur, "\"6\"", "=6"},
        {blur, "13", blur + ": 13 is outside 0..12"},
        {blur, "-0.5", blur + ": -0.5 is outside 0..12"},
        {blur, "\"nan\"", blur + ": NaN is outside 0..12"},
        {blur, "\"inf\"", blur + ": inf is outside 0..12"},
        {blur, "\"abc\"", blur + ": expected a number between 0 and 12"},
        {smoke, "\"high\"", "=4"},
        {smoke, "\" 5 \"", "=5"},
        {smoke, "\"Epic\"", smoke + ": \u201C" + "Epic" + "\u201D is not one of 0, 1, 2, 3, 4, 5"},
        {"ac:doc:video:VIDEO:NOPE", "1", "ac:doc:video:VIDEO:NOPE: unknown setting id (use search_settings)"},
        {greeting, "\"  drift night \"", "=drift night"},
        {greeting, "\"drift night\\r\\n\"", "=drift night"}, // trimmed before the check
        {greeting, "\"drift\\nnight\"", greeting + ": value must be one line"},
        {greeting, "\"drift\\rnight\"", greeting + ": value must be one line"},
        {greeting, "7", "=7"},
    };
    for (const Case& c : cases) {
        // Read again for each row, because the accepted rows before it have changed the file.
        const std::string before = read_text(w.video());
        const std::string got = one(c.id, c.value);
        // The leading "=" marks a row that must be accepted, and the text after it is the stored
        // value. The assertion stops the test here, since a refusal could not be parsed on the
        // next line.
        if (c.expect.starts_with("=")) {
            ASSERT_TRUE(got.starts_with("ok:")) << c.id << " " << c.value << ": " << got;
            EXPECT_EQ(json::parse(got.substr(3))["changed"][0]["to"], c.expect.substr(1)) << c.value;
        } else {
            EXPECT_EQ(got, refused(c.expect)) << c.value;
            EXPECT_EQ(read_text(w.video()), before) << c.value;
        }
    }
    // One bad element among good ones: nothing is written, no backup is made, only its error listed.
    World fresh;
    const std::string before = read_text(fresh.video());
    // The valid change comes first, so writing while checking would already have altered the file
    // when the unknown id is met.
    EXPECT_EQ(run(fresh.ctx, "set_settings",
                  R"({"changes":[{"id":")" + vsync + R"(","value":"0"},{"id":"csp:nope:X:Y","value":"1"}]})"),
              refused("csp:nope:X:Y: unknown setting id (use search_settings)"));
    EXPECT_EQ(read_text(fresh.video()), before);
    EXPECT_FALSE(fs::exists(fresh.ctx.backups));
    // The same id twice is written twice, in order; the hand-written comment survives.
    auto twice = json::parse(run(fresh.ctx, "set_settings",
                                 R"({"changes":[{"id":")" + vsync + R"(","value":"0"},{"id":")" + vsync + R"(","value":"on"}]})")
                                 .substr(3));
    EXPECT_EQ(twice["changed"].size(), 2u);
    // The file held 1 before the call and the first change writes 0, yet the second reports "from"
    // as 1: it shows the value from before the whole call, not the one just written.
    EXPECT_EQ(twice["changed"][1]["from"], "1");
    EXPECT_EQ(twice["changed"][1]["to"], "1");
    EXPECT_TRUE(fs::exists(fresh.ctx.backups));
    for (const char* args : {R"({"changes":{}})", "[]"})
        EXPECT_EQ(run(fresh.ctx, "set_settings", args), "error:changes must be a list of {id, value}");
    // An empty list has the right shape, so it gets the message about the count and not the one
    // about the type.
    EXPECT_EQ(run(fresh.ctx, "set_settings", R"({"changes":[]})"), "error:Send between 1 and 50 changes.");
}

// A tools/call without an id is a notification: the tool does not run, alone or in a batch.
TEST(McpTools, ToolCallWithoutIdRunsNothing) {
    World w;
    const std::string before = read_text(w.video());
    // Only the members of the request, without the outer braces, so the same call can be sent
    // alone, in a batch, or with an id in front.
    const std::string call =
        R"("method":"tools/call","params":{"name":"set_settings","arguments":{"changes":[{"id":"ac:doc:video:VIDEO:VSYNC","value":"0"}]}})";
    // `nullopt` means no reply line at all; even a batch of two notifications must not be answered
    // with an empty list.
    for (const std::string& line : {"{\"jsonrpc\":\"2.0\"," + call + "}", "[{" + call + "},{" + call + "}]"})
        EXPECT_EQ(handle_line(w.ctx, line), std::nullopt) << line;
    EXPECT_EQ(read_text(w.video()), before);
    EXPECT_FALSE(fs::exists(w.ctx.backups));

    // A null id is an id: the same call runs and writes.
    auto reply = handle_line(w.ctx, "{\"id\":null," + call + "}");
    ASSERT_TRUE(reply);
    EXPECT_EQ(json::parse(*reply)["result"]["isError"], false) << *reply;
    // The search includes the line end, so it also shows that the edited line kept its CRLF.
    EXPECT_NE(read_text(w.video()).find("VSYNC=0\r\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(w.ctx.backups));
}

TEST(McpTools, GetAndSearchSettings) {
    World w;
    EXPECT_EQ(run(w.ctx, "get_settings", "{}"), "error:page is required");
    // Page ids are case-sensitive: "Graphics" is unknown, while "graphics" is used further down.
    EXPECT_EQ(run(w.ctx, "get_settings", R"({"page":"Graphics"})"), "error:Unknown page Graphics. Use list_settings_pages.");
    // Without a filter this page answers with the module names to choose from instead of its
    // settings.
    EXPECT_EQ(run(w.ctx, "get_settings", R"({"page":"csp_all"})"),
              R"(ok:{"modules":["FFB Tweaks","smoke_fx"],"note":"csp_all is large: pass `module`, set changed_only, or use search_settings."})");
    // A module is found by its file name or its shown name, in either case.
    for (const char* module : {"ffb_tweaks", "FFB_TWEAKS", "ffb tweaks"}) {
        auto page = json::parse(run(w.ctx, "get_settings", std::string(R"({"page":"csp_all","module":")") + module + "\"}").substr(3));
        // GYRO's ENABLED and STRENGTH make two; the FULLNAME line is not counted as an option.
        // STRENGTH comes second, and its "from 0 to 1" text makes it a range.
        ASSERT_EQ(page["count"], 2) << module;
        EXPECT_EQ(page["settings"][0]["module"], "FFB Tweaks");
        EXPECT_EQ(page["settings"][1]["type"], "range");
    }
    auto video = json::parse(run(w.ctx, "get_settings", R"({"page":"graphics","changed_only":true})").substr(3));
    std::vector<std::string> ids;
    for (const auto& s : video["settings"]) ids.push_back(s["id"]);
    EXPECT_NE(std::find(ids.begin(), ids.end(), "ac:doc:video:VIDEO:VSYNC"), ids.end()); // 1 against 0
    EXPECT_EQ(std::find(ids.begin(), ids.end(), "ac:doc:video:EFFECTS:SMOKE"), ids.end()); // 2 is its default

    // The wide space U+3000 counts as blank as well, so nothing is left of this query after
    // trimming.
    EXPECT_EQ(run(w.ctx, "search_settings", R"({"query":" \u3000 "})"), "error:query is required");
    auto smoke = json::parse(run(w.ctx, "search_settings", R"({"query":"SMOKE"})").substr(3));
    ASSERT_GE(smoke["total"].get<int>(), 3);
    EXPECT_EQ(smoke["settings"][0]["id"], "ac:doc:video:EFFECTS:SMOKE"); // a game page ranks before the patch
    // A limit of 0 is raised to 1, 500 is cut to 100, and a negative or fractional one falls back
    // to 30.
    for (auto [limit, most] : {std::pair{"0", 1}, {"-5", 30}, {"2.5", 30}, {"500", 100}}) {
        auto r = json::parse(run(w.ctx, "search_settings", std::string(R"({"query":"a","limit":)") + limit + "}").substr(3));
        EXPECT_LE(r["settings"].size(), static_cast<std::size_t>(most)) << limit;
        EXPECT_EQ(r["settings"].size(), std::min<std::size_t>(r["total"].get<std::size_t>(), most)) << limit;
    }
}

TEST(McpTools, ListCarsAndTracks) {
    ToolContext none;
    // Here the folder is checked first: the bad limit goes unmentioned.
    EXPECT_EQ(run(none, "list_cars", R"({"limit":"x"})"), "error:Assetto Corsa folder not found.");
    EXPECT_EQ(run(none, "list_tracks", "{}"), "error:Assetto Corsa folder not found.");
    World w;
    // Joins the ids in the order received, so each comparison covers the sorting as well as the
    // filter, and checks that "count" agrees with the list.
    auto ids = [&](const std::string& args) {
        auto r = json::parse(run(w.ctx, "list_cars", args).substr(3));
        std::string out;
        for (const auto& c : r["cars"]) out += c["id"].get<std::string>() + ";";
        EXPECT_EQ(r["count"], r["cars"].size());
        return out;
    };
    struct Case {
        const char* args;
        const char* ids; // in name order: AE86, M3
    };
    // A blank query filters nothing, and `drift_only` takes effect only as a JSON true, so "yes"
    // leaves both cars. Filters combine: drift cars matching "m3" are none. A limit of 0 gives one
    // car, while -1 and 1.5 are ignored.
    const Case cases[] = {
        {"{}", "ae86_drift;bmw_m3;"},
        {R"({"query":"M3"})", "bmw_m3;"},
        {R"({"query":" "})", "ae86_drift;bmw_m3;"},
        {R"({"query":"drift ae"})", "ae86_drift;"}, // the end of the id, a space, the start of the name
        {R"({"drift_only":true})", "ae86_drift;"},
        {R"({"drift_only":"yes"})", "ae86_drift;bmw_m3;"},
        {R"({"drift_only":true,"query":"m3"})", ""},
        {R"({"limit":0})", "ae86_drift;"},
        {R"({"limit":-1})", "ae86_drift;bmw_m3;"},
        {R"({"limit":1.5})", "ae86_drift;bmw_m3;"},
    };
    for (const Case& c : cases) EXPECT_EQ(ids(c.args), c.ids) << c.args;
    // The track's description lies directly in its ui folder, which gives one layout with an empty
    // id; it states no length, hence the null.
    EXPECT_EQ(run(w.ctx, "list_tracks", R"({"query":"EBISU"})"),
              R"(ok:{"count":1,"tracks":[{"id":"ebisu","layouts":[{"id":"","length":null,"name":"Ebisu"}]}]})");
    EXPECT_EQ(run(w.ctx, "list_tracks", R"({"query":"nowhere"})"), R"(ok:{"count":0,"tracks":[]})");
}

// A process that the system lists under `name`.
struct NamedProcess {
    pid_t pid = -1;
    explicit NamedProcess(const fs::path& dir, const std::string& name) {
        const fs::path exe = dir / name;
        // The process is a copy of `sleep` under the wanted name. `copy_file` throws when the
        // target exists, so the folder must not already hold a file of that name.
        fs::copy_file("/bin/sleep", exe);
        const std::string path = exe.string();
        char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("3600"), nullptr};
        // Returns without waiting for the child, which sleeps for an hour and so outlasts the
        // test.
        posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ);
    }
    // Ends the child and then reaps it, so no zombie with the game's name stays in the process
    // list.
    ~NamedProcess() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

TEST(McpTools, ChangeNoticeFollowsTheGameAndTheAssistScript) {
    World w;
    // Whether the game runs, as the test says: other tests on the machine may run a fake game.
    bool running = false;
    // Captures `running` by reference, so changing the variable below changes the next answer
    // without setting the function again.
    w.ctx.game_running = [&] { return running; };
    EXPECT_EQ(change_notice(w.ctx, true), "Changes apply the next time the game starts.");
    running = true;
    EXPECT_EQ(change_notice(w.ctx, true), "The game is running: changes apply the next time it starts.");
    // The live notice needs three things together: the game running, this script in place, and
    // `true` as the second argument for control changes. The last call with `false` gets the
    // ordinary notice again.
    write_text(*w.ctx.root / "apps/lua/vyre_assist/vyre_assist.lua", "-- assist");
    EXPECT_EQ(change_notice(w.ctx, true),
              "The game is running: these control changes were applied live (Vyre Assist reloads controls.ini).");
    EXPECT_EQ(change_notice(w.ctx, false), "The game is running: changes apply the next time it starts.");

    // Without the test's answer the system is asked: a process called acs_pro.exe is the game.
    w.ctx.game_running = nullptr;
    // Must stay alive until the check below, since its destructor kills the process.
    NamedProcess game(vyre::testing::make_temp_dir("bin"), "acs_pro.exe");
    EXPECT_EQ(change_notice(w.ctx, false), "The game is running: changes apply the next time it starts.");
}

} // namespace
} // namespace ac::mcp
