#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "vyre/testing/temp_home.hpp"
#include "vyre_test_paths_extra.hpp"

namespace {
namespace fs = std::filesystem;
using vyre::testing::make_temp_dir;
using vyre::testing::write_text;

struct Result {
    int code;
    std::string out;
};

// Runs the tool in this test's private home; `input` goes to its standard input.
Result devhost(const std::string& args, const std::string& input = "") {
    fs::path in = make_temp_dir("stdin") / "in.txt";
    write_text(in, input);
    std::string cmd = std::string(VYRE_DEVHOST_EXE) + " " + args + " < '" + in.string() + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

constexpr const char* kPerf =
    R"("perf":{"high_priority_game":true,"idle_launcher":true,"monitor_fps":true,"record_telemetry":true})";

TEST(Devhost, InvokeRunsOneCommandAfterTheProgramsSetUp) {
    fs::path game = make_temp_dir("assettocorsa");
    fs::create_directories(game / "apps");
    fs::create_directories(game / "content" / "cars");
    write_text(game / "acs.exe", "");

    struct Case {
        std::string args;
        int code;
        std::string out;
    };
    const Case cases[] = {
        {"invoke status", 0,
         std::string(R"({"ok":{"version":"0.1.2","ac_root":null,"root_error":"Assetto Corsa folder is not set.",)"
                     R"("has_csp":false,"csp_version":null,)") + kPerf + R"(,"fullscreen":true,"os":"linux"}})" + "\n"},
        {"invoke set_root " + quoted(R"({"path":")" + (game / "content" / "..").string() + R"("})"), 0,
         "{\"ok\":null}\n"},
        // The next run reads the stored folder from settings.json.
        {"invoke status", 0,
         R"({"ok":{"version":"0.1.2","ac_root":")" + game.string() +
             R"(","root_error":null,"has_csp":false,"csp_version":null,)" + kPerf + R"(,"fullscreen":true,"os":"linux"}})" +
             "\n"},
        {"invoke set_root " + quoted(R"({"path":"/nowhere"})"), 0,
         "{\"error\":\"Assetto Corsa folder is invalid: folder does not exist\"}\n"},
        {"invoke set_root", 0,
         "{\"error\":\"invalid args `path` for command `set_root`: command set_root missing required key path\"}\n"},
        {"invoke statuss", 0, "{\"error\":\"command statuss not found\"}\n"},
        {"invoke", 2, ""},
        {"invoke status {} extra", 2, ""},
        {"", 2, ""},
    };
    for (const auto& c : cases) {
        Result r = devhost(c.args);
        EXPECT_EQ(r.code, c.code) << c.args;
        EXPECT_EQ(r.out, c.out) << c.args;
    }
}

TEST(Devhost, ReplAnswersEachRequestOnOneLine) {
    Result r = devhost("repl", "{\"cmd\":\"set_fullscreen\",\"args\":{\"fullscreen\":false}}\n"
                            "\n"
                            "{\"cmd\":\"scan\"}\n"
                            "{\"cmd\":\"wait_idle\"}\n"
                            "{\"cmd\":\"set_perf\",\"args\":{\"perf\":{\"idle_launcher\":true,\"idle_launcher\":true}}}\n"
                            "{\"cmd\":\"status\",\"args\":{}}");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, std::string("{\"ok\":null}\n"
                                 "{\"error\":\"Assetto Corsa folder is not set.\"}\n"
                                 "{\"ok\":null}\n"
                                 "{\"error\":\"invalid args `perf` for command `set_perf`: duplicate field "
                                 "`idle_launcher`\"}\n") +
                         R"({"ok":{"version":"0.1.2","ac_root":null,"root_error":"Assetto Corsa folder is not set.",)"
                         R"("has_csp":false,"csp_version":null,)" +
                         kPerf + R"(,"fullscreen":false,"os":"linux"}})" + "\n");
}

} // namespace
