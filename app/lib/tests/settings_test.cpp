
/*
 * Checks how the settings file and the assistant servers' gate file are written, read and refused.
 * Most settings tests put raw text into a file in a temporary folder, load it and compare the
 * whole struct, so a difference in one field is enough to fail. The save tests also count the
 * files left in the folder, which shows what was set aside. The gate test works on mcp.json in the
 * app data folder and starts real processes, because the answer depends on which process the
 * stored pid belongs to.
 */
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "app/settings.hpp"
#include "vyre/platform/process.hpp"
#include "vyre/testing/eventually.hpp"
#include "vyre/testing/named_process.hpp"
#include "vyre/testing/os_errors.hpp"
#include "vyre/testing/temp_home.hpp"

namespace app {
namespace {
namespace fs = std::filesystem;
using vyre::testing::read_text;
using vyre::testing::write_text;

TEST(Settings, DefaultsWithAGameFolderMatchTheGoldenFile) {
    Settings s;
    s.ac_root = fs::path("C:\\Games\\Steam\\steamapps\\common\\assettocorsa");
    ASSERT_TRUE(save_settings(s));
    auto file = app_data_dir().value() / "settings.json";
    EXPECT_EQ(file, vyre::testing::current_home().appdata() / "com.vyre.ridiradaduvode" / "settings.json");
    // Comparing the text pins key order, spacing and default values, which a plain save and load
    // would not notice.
    EXPECT_EQ(read_text(file), read_text(fs::path(VYRE_TEST_DATA) / "settings_with_root.json"));
    EXPECT_EQ(load_settings(), s);
}

TEST(Settings, LoadTakesDefaultsForAbsentKeysAndRefusesTheWholeFileOnAnyError) {
    Settings defaults;
    Settings with_root;
    with_root.ac_root = fs::path("/games/ac");
    // Only the two members that the perf cases name are changed; anything else in perf is expected
    // at its default.
    Settings perf_two_false;
    perf_two_false.perf.high_priority_game = false;
    perf_two_false.perf.idle_launcher = false;
    Settings all_set;
    all_set.ac_root = fs::path("/games/ac");
    all_set.fullscreen = false;
    all_set.keyboard_assist = false;
    all_set.discord.show_timer = false;

    // Most refused texts carry a good ac_root. A loader that kept what it had read before the
    // error would return that folder and differ from the defaults, so these cases show that
    // nothing is taken over in part.
    struct Case {
        const char* name;
        std::string text;
        Settings want;
    };
    const Case cases[] = {
        {"empty object", "{}", defaults},
        {"only the folder", R"({"ac_root":"/games/ac"})", with_root},
        {"null folder", R"({"ac_root":null})", defaults},
        {"unknown key skipped", R"({"ac_root":"/games/ac","theme":{"x":[1,2]},"v":2})", with_root},
        {"members in any order",
         R"({"discord":{"show_timer":false},"keyboard_assist":false,"fullscreen":false,"ac_root":"/games/ac"})",
         all_set},
        {"perf with the two required", R"({"perf":{"high_priority_game":false,"idle_launcher":false}})",
         perf_two_false},
        {"perf in array form", R"({"perf":[false,false]})", perf_two_false},
        {"white space around", " \n{}\n ", defaults},
        // Any error gives the defaults, the folder included.
        {"byte-order mark", "\xEF\xBB\xBF{\"ac_root\":\"/games/ac\"}", defaults},
        {"perf without idle_launcher", R"({"ac_root":"/games/ac","perf":{"high_priority_game":true}})", defaults},
        {"empty perf", R"({"ac_root":"/games/ac","perf":{}})", defaults},
        {"perf null", R"({"ac_root":"/games/ac","perf":null})", defaults},
        {"null fullscreen", R"({"ac_root":"/games/ac","fullscreen":null})", defaults},
        {"string fullscreen", R"({"ac_root":"/games/ac","fullscreen":"yes"})", defaults},
        {"number folder", R"({"ac_root":5})", defaults},
        {"repeated outer key", R"({"ac_root":"/games/ac","ac_root":"/games/ac"})", defaults},
        {"repeated key in discord", R"({"ac_root":"/games/ac","discord":{"show_car":true,"show_car":true}})",
         defaults},
        {"discord member not boolean", R"({"ac_root":"/games/ac","discord":{"show_car":1}})", defaults},
        {"trailing text", R"({"ac_root":"/games/ac"} x)", defaults},
        {"not an object", R"("/games/ac")", defaults},
        {"not UTF-8", "{\"ac_root\":\"/games/\xff\"}", defaults},
        {"not JSON", "{", defaults},
    };
    auto file = vyre::testing::make_temp_dir() / "settings.json";
    for (const auto& c : cases) {
        // All cases share one file, so each write replaces the text of the case before; the name
        // printed on failure tells which one it was.
        write_text(file, c.text);
        EXPECT_EQ(load_settings_from(file), c.want) << c.name;
    }
    // An absent file is no error for the caller: it loads like an empty object.
    EXPECT_EQ(load_settings_from(file.parent_path() / "missing.json"), defaults);
    // A repeat inside a member that is skipped does not matter.
    write_text(file, R"({"ac_root":"/games/ac","theme":{"a":1,"a":2}})");
    EXPECT_EQ(load_settings_from(file), with_root);
}

TEST(Settings, SaveSetsADamagedFileAsideAndReportsAFailedWrite) {
    auto dir = vyre::testing::make_temp_dir();
    auto file = dir / "settings.json";
    // The folder member is complete and the text breaks only after it, so the file is worth
    // keeping for its owner although it no longer parses.
    write_text(file, "{\"ac_root\": \"/games/ac\", oops");
    Settings s;
    s.fullscreen = false;
    // The save succeeds in spite of the damaged file: the old text moves to a name starting with
    // settings.json.damaged- and the new settings take its place.
    ASSERT_TRUE(save_settings_to(file, s));
    EXPECT_EQ(load_settings_from(file), s);
    int aside = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().filename().string().starts_with("settings.json.damaged-")) {
            ++aside;
            EXPECT_EQ(read_text(e.path()), "{\"ac_root\": \"/games/ac\", oops");
        }
    }
    EXPECT_EQ(aside, 1);
    // A good file is simply replaced.
    ASSERT_TRUE(save_settings_to(file, Settings{}));
    // Two entries are the current settings.json and the copy set aside earlier. A temporary file
    // left behind, or a good file set aside as well, would make it three.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);

    // A folder where the file belongs: the save fails with a message and the folder stays.
    auto blocked = vyre::testing::make_temp_dir() / "settings.json";
    // The inner folder keeps the blocking one from being empty, so a plain remove could not clear
    // it away; finding it afterwards shows that the save left everything in place.
    fs::create_directories(blocked / "inside");
    auto r = save_settings_to(blocked, s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "I/O error at " + vyre::testing::path_text(blocked) + ": " +
                             vyre::testing::os_errors::text(vyre::testing::os_errors::is_a_folder));
    EXPECT_TRUE(fs::is_directory(blocked / "inside"));

    // A folder path with no text form is refused and the file is kept.
    if (vyre::testing::kMakesNonUtf8Names) {
        Settings odd;
        // The byte 0xff occurs nowhere in UTF-8, so this path cannot be written as a JSON string.
        odd.ac_root = fs::path("/games/\xff");
        EXPECT_FALSE(save_settings_to(file, odd));
        EXPECT_EQ(load_settings_from(file), Settings{});
    }
}

// A file nested 100,000 deep is refused before it is built: defaults at start, and the file set
// aside at the next save.
TEST(Settings, DeeplyNestedFileIsRefusedAndSetAside) {
    auto dir = vyre::testing::make_temp_dir();
    auto file = dir / "settings.json";
    // The braces balance, so the text is well-formed JSON. With 2 levels in place of 100,000 it
    // would read {"ac_root": null, "perf": {"a":{"a":1}}}.
    std::string deep = "{\"ac_root\": null, \"perf\": ";
    for (int i = 0; i < 100000; ++i) deep += "{\"a\":";
    deep += "1" + std::string(100000, '}') + "}";
    write_text(file, deep);
    // Code that recursed once per level could run out of stack here, which would end the whole
    // test program and not just fail this check.
    EXPECT_EQ(load_settings_from(file), Settings{});
    ASSERT_TRUE(save_settings_to(file, Settings{}));
    int aside = 0;
    for (const auto& e : fs::directory_iterator(dir))
        aside += e.path().filename().string().starts_with("settings.json.damaged-");
    EXPECT_EQ(aside, 1);
    EXPECT_EQ(load_settings_from(file), Settings{});
}

TEST(McpGate, TextAndOpenState) {
    EXPECT_EQ(gate_json_text({false, 4242}), R"({"enabled":false,"gui_pid":4242})");
    // The text has no spaces: 28 characters around the pid and 4 digits for 4242 make 32.
    EXPECT_EQ(gate_json_text({false, 4242}).size(), 32u);

    auto dir = app_data_dir().value();
    write_mcp_gate(false);
    auto g = read_mcp_gate(dir);
    ASSERT_TRUE(g);
    EXPECT_FALSE(g->enabled);
    EXPECT_EQ(g->gui_pid, vyre::platform::current_pid());
    EXPECT_FALSE(mcp_gate_open(dir));
    write_mcp_gate(true);
    // The gate needs both the switch on and a pid that belongs to a running process of this
    // program; the test's own pid meets the second condition.
    EXPECT_TRUE(mcp_gate_open(dir));
    EXPECT_TRUE(probe_mcp_servers().gate_open);

    // A process that ended, and a live process of another program, do not open it.
#ifdef _WIN32
    const std::string exe_suffix = ".exe";
#else
    const std::string exe_suffix;
#endif
    vyre::platform::Pid ended = 0;
    {
        // Held in a block so that the process is gone after it, while mcp.json still names its
        // pid. The same file is thus tried against a live stranger and then against an ended
        // process.
        auto other = std::make_unique<vyre::testing::NamedProcess>(vyre::testing::make_temp_dir("other"), "other" + exe_suffix);
        ended = other->pid();
        write_text(dir / "mcp.json", "{\"enabled\":true,\"gui_pid\":" + std::to_string(ended) + "}");
        // The gate check below is about a foreign program only once the system reports the new
        // name for this pid, so the test waits for that first.
        ASSERT_TRUE(vyre::testing::eventually([&] { return vyre::platform::process_has_exe_name(ended, "other" + exe_suffix); }));
        EXPECT_FALSE(mcp_gate_open(dir));
    }
    EXPECT_FALSE(mcp_gate_open(dir));

    // Other processes of the executable count as assistant servers (a copy under a name of its own,
    // since tests of this executable run side by side).
    std::string name = "vyre-probe-" + std::to_string(vyre::platform::current_pid()) + exe_suffix;
    EXPECT_EQ(count_other_copies(name), 0u);
    {
        // The two copies lie in different folders under one file name, and both are counted: the
        // count goes by file name, not by full path.
        vyre::testing::NamedProcess first(vyre::testing::make_temp_dir("exe"), name);
        vyre::testing::NamedProcess second(vyre::testing::make_temp_dir("exe"), name);
        EXPECT_TRUE(vyre::testing::eventually([&] { return count_other_copies(name) == 2u; }));
    }

    // Both members are required, an unknown one is skipped and a repeated one refuses the text.
    // The pid has to fit 32 unsigned bits: 4294967296 is 2^32, one more than the largest value.
    struct Case {
        std::string text;
        bool decodes;
    };
    const Case cases[] = {
        {R"({"enabled":true,"gui_pid":1})", true},
        {R"({"gui_pid":1,"enabled":true,"x":0})", true},
        {R"({"enabled":true})", false},
        {R"({"enabled":1,"gui_pid":1})", false},
        {R"({"enabled":true,"gui_pid":-1})", false},
        {R"({"enabled":true,"gui_pid":4294967296})", false},
        {R"({"enabled":true,"enabled":true,"gui_pid":1})", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_gate(c.text).has_value(), c.decodes) << c.text;
}

} // namespace
} // namespace app
