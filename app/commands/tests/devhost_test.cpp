/*
 * Runs the built tool as a child process and compares its exit code and exact standard output with
 * expected text. One test starts a new process for each command, so state passes between its steps
 * only through what the tool stores on disk; the other sends several requests to a single process
 * over standard input. Both build the long status answer with the same helper, so a change to that
 * answer's fields or their order is made in one place.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "app/testing/child_process.hpp"
#include "vyre/testing/temp_home.hpp"
#include "vyre_test_paths_extra.hpp"

namespace {
namespace fs = std::filesystem;
using vyre::testing::make_temp_dir;
using vyre::testing::write_text;

using Result = app::testing::RunResult;

// Runs the tool in this test's private home; `input` goes to its standard input.
Result devhost(std::vector<std::string> args, const std::string& input = "") {
    return app::testing::run_program(VYRE_DEVHOST_EXE, std::move(args), input);
}

// The system's name as the status gives it.
#ifdef _WIN32
constexpr const char* kOs = "windows";
#else
constexpr const char* kOs = "linux";
#endif

// A bare member without surrounding commas; status_line supplies them.
constexpr const char* kPerf =
    R"("perf":{"high_priority_game":true,"idle_launcher":true,"monitor_fps":true,"record_telemetry":true})";

// The status command's answer line: `ac_root` and `root_error` as JSON text.
std::string status_line(const std::string& ac_root, const std::string& root_error, bool fullscreen) {
    // The text is compared byte for byte, so field order, spacing and the version number must
    // match the tool's output exactly. Both root arguments go in unquoted: pass null or text that
    // already carries its JSON quotes, as kNotSet does.
    std::string s = R"({"ok":{"version":"0.1.2","ac_root":)";
    s.append(ac_root).append(R"(,"root_error":)").append(root_error);
    s.append(R"(,"has_csp":false,"csp_version":null,)").append(kPerf);
    s.append(R"(,"fullscreen":)").append(fullscreen ? "true" : "false");
    s.append(R"(,"os":")").append(kOs).append("\"}}\n");
    return s;
}
constexpr const char* kNotSet = R"("Assetto Corsa folder is not set.")";

TEST(Devhost, InvokeRunsOneCommandAfterTheProgramsSetUp) {
    fs::path game = make_temp_dir("assettocorsa");
    fs::create_directories(game / "apps");
    fs::create_directories(game / "content" / "cars");
    // An empty acs.exe is enough for set_root to accept the folder.
    write_text(game / "acs.exe", "");

    // Paths as JSON text (quoted, with the system's separators).
    auto json_path = [](const fs::path& p) { return nlohmann::json(vyre::testing::path_text(p)).dump(); };
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;
    };
    // Order matters: the first status must run before any folder is stored, and the third case
    // expects the path given as content/.. to come back as the plain game folder. A command that
    // fails still exits with 0 and prints an error object; wrong usage, such as no command or a
    // fourth argument, exits with 2 and prints nothing.
    const Case cases[] = {
        {{"invoke", "status"}, 0, status_line("null", kNotSet, true)},
        {{"invoke", "set_root", R"({"path":)" + json_path(game / "content" / "..") + "}"}, 0, "{\"ok\":null}\n"},
        // The next run reads the stored folder from settings.json.
        {{"invoke", "status"}, 0, status_line(json_path(game), "null", true)},
        {{"invoke", "set_root", R"({"path":)" + json_path(make_temp_dir("gone") / "nowhere") + "}"}, 0,
         "{\"error\":\"Assetto Corsa folder is invalid: folder does not exist\"}\n"},
        {{"invoke", "set_root"}, 0,
         "{\"error\":\"invalid args `path` for command `set_root`: command set_root missing required key path\"}\n"},
        {{"invoke", "statuss"}, 0, "{\"error\":\"command statuss not found\"}\n"},
        {{"invoke"}, 2, ""},
        {{"invoke", "status", "{}", "extra"}, 2, ""},
        {{}, 2, ""},
    };
    for (const auto& c : cases) {
        Result r = devhost(c.args);
        EXPECT_EQ(r.code, c.code) << ::testing::PrintToString(c.args);
        EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.args);
    }
}

TEST(Devhost, ReplAnswersEachRequestOnOneLine) {
    // The blank line gets no answer, and the last request is answered although no newline ends it.
    // The repeated idle_launcher key must reach the tool as raw text, since a JSON object built in
    // the test would keep only one.
    Result r = devhost({"repl"}, "{\"cmd\":\"set_fullscreen\",\"args\":{\"fullscreen\":false}}\n"
                            "\n"
                            "{\"cmd\":\"scan\"}\n"
                            "{\"cmd\":\"wait_idle\"}\n"
                            "{\"cmd\":\"set_perf\",\"args\":{\"perf\":{\"idle_launcher\":true,\"idle_launcher\":true}}}\n"
                            "{\"cmd\":\"status\",\"args\":{}}");
    EXPECT_EQ(r.code, 0);
    std::string expected = "{\"ok\":null}\n"
                           "{\"error\":\"Assetto Corsa folder is not set.\"}\n"
                           "{\"ok\":null}\n"
                           "{\"error\":\"invalid args `perf` for command `set_perf`: duplicate field "
                           "`idle_launcher`\"}\n";
    // False here shows that the first request's change is visible to a later one in the same
    // process.
    expected.append(status_line("null", kNotSet, false));
    EXPECT_EQ(r.out, expected);
}

} // namespace
