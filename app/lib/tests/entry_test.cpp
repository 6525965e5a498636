#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/entry.hpp"
#include "app/mcp_stdio.hpp"
#include "app/settings.hpp"
#include "app/testing/child_process.hpp"
#include "vyre/platform/process.hpp"
#include "vyre/platform/text.hpp"
#include "vyre/testing/eventually.hpp"
#include "vyre/testing/named_process.hpp"
#include "vyre/testing/temp_home.hpp"
#include "vyre_test_paths_extra.hpp"

namespace app {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testing::Child;
using vyre::testing::current_home;
using vyre::testing::read_text;
using vyre::testing::write_text;

TEST(Entry, McpSwitchIsOneWholeArgument) {
    struct Case { std::vector<std::string> args; bool mcp; };
    const Case cases[] = {
        {{}, false},
        {{"--mcp"}, true},
        {{"--verbose", "--mcp"}, true},
        {{"--MCP"}, false},
        {{"--mcp=1"}, false},
        {{"mcp"}, false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> all{"vyre-ridirad-aduvode"};
        all.insert(all.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        EXPECT_EQ(has_mcp_switch(static_cast<int>(argv.size()), argv.data()), c.mcp) << ::testing::PrintToString(c.args);
    }
}

TEST(Entry, MovesOldDataFoldersWhereOnlyTheOldOneExists) {
    const fs::path roaming = current_home().appdata(), local = current_home().localappdata();
    // Roaming: only the old folder. Local: both (neither is touched).
    write_text(roaming / "dev.marrowglintex.app/settings.json", "old");
    write_text(local / "dev.marrowglintex.app/a.txt", "old");
    write_text(local / "com.vyre.ridiradaduvode/a.txt", "new");
    migrate_data_folders();
    EXPECT_FALSE(fs::exists(roaming / "dev.marrowglintex.app"));
    EXPECT_EQ(read_text(roaming / "com.vyre.ridiradaduvode/settings.json"), "old");
    EXPECT_EQ(read_text(local / "dev.marrowglintex.app/a.txt"), "old");
    EXPECT_EQ(read_text(local / "com.vyre.ridiradaduvode/a.txt"), "new");

    // A file by the new name is never replaced; an old name that is a file is not moved.
    const fs::path base = vyre::testing::make_temp_dir("other");
    vyre::testing::set_env("APPDATA", base);
    write_text(base / "com.vyre.ridiradaduvode", "a file");
    write_text(base / "dev.marrowglintex.app/x", "old");
    migrate_data_folders();
    EXPECT_EQ(read_text(base / "com.vyre.ridiradaduvode"), "a file");
    EXPECT_TRUE(fs::exists(base / "dev.marrowglintex.app/x"));
}

// The line loop with a handler that answers every request with its own id.
std::string run_lines(const std::string& input) {
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    std::fwrite(input.data(), 1, input.size(), in);
    std::rewind(in);
    run_mcp_lines(in, out, McpContext{}, [](const McpContext&, const json& m) -> std::optional<json> {
        if (!m.is_object() || !m.contains("id")) return std::nullopt;
        return json{{"id", m["id"]}, {"echo", m.value("text", "")}};
    });
    std::string got(static_cast<size_t>(std::ftell(out)), '\0');
    std::rewind(out);
    got.resize(std::fread(got.data(), 1, got.size(), out));
    std::fclose(in);
    std::fclose(out);
    return got;
}

TEST(McpLines, OneAnswerLinePerRequestOrBatch) {
    struct Case { std::string input, output; };
    const Case cases[] = {
        {"\n   \n\t\r\n\xE2\x80\x83\n", ""},                                  // blank and white-space lines
        {"{\"id\":1}\n", "{\"echo\":\"\",\"id\":1}\n"},
        {"  {\"id\":1}  \r\n", "{\"echo\":\"\",\"id\":1}\n"},
        {"{\"method\":\"note\"}\n", ""},                                      // a notification
        {"[]\n", ""},
        {"[{\"id\":1},{\"method\":\"note\"}]\n", "[{\"echo\":\"\",\"id\":1}]\n"},
        {"{\"id\":2}", "{\"echo\":\"\",\"id\":2}\n"},                         // no final line feed
        {"{\"id\":3,\"text\":\"a\\nb\"}\n", "{\"echo\":\"a\\nb\",\"id\":3}\n"},  // one line, escaped
        {"{\"id\":4}\n\xFF\n{\"id\":5}\n", "{\"echo\":\"\",\"id\":4}\n"},     // invalid UTF-8 ends the loop
    };
    for (const auto& c : cases) EXPECT_EQ(run_lines(c.input), c.output) << c.input;

    std::string parse_error = run_lines("{\n");
    ASSERT_FALSE(parse_error.empty());
    EXPECT_EQ(std::count(parse_error.begin(), parse_error.end(), '\n'), 1);
    json e = json::parse(parse_error);
    EXPECT_EQ(e["jsonrpc"], "2.0");
    EXPECT_TRUE(e["id"].is_null());
    EXPECT_EQ(e["error"]["code"], -32700);
    EXPECT_TRUE(e["error"]["message"].get<std::string>().starts_with("parse error: "));

    // A request whose id is nested 100,000 deep is a parse error, and the loop goes on.
    std::string deep_id = "{\"id\":" + std::string(100000, '[') + std::string(100000, ']') + "}\n{\"id\":6}\n";
    std::string answers = run_lines(deep_id);
    ASSERT_EQ(std::count(answers.begin(), answers.end(), '\n'), 2) << answers.substr(0, 200);
    json first = json::parse(answers.substr(0, answers.find('\n')));
    EXPECT_EQ(first["error"]["message"], "parse error: nesting deeper than 256 levels");
    EXPECT_TRUE(first["id"].is_null());
    EXPECT_EQ(answers.substr(answers.find('\n') + 1), "{\"echo\":\"\",\"id\":6}\n");
}

// A line past the cap is answered -32700 naming the cap, read to its end without being held, and the
// next line is served; text after a NUL byte is never ignored; ids come back as written.
TEST(McpLines, FramingFaults) {
    const std::string too_long = "{\"id\":7,\"text\":\"" + std::string(ac::mcp::kMaxLineBytes, 'x') + "\"}\n{\"id\":8}\n";
    std::string answers = run_lines(too_long);
    ASSERT_EQ(std::count(answers.begin(), answers.end(), '\n'), 2) << answers.substr(0, 200);
    json first = json::parse(answers.substr(0, answers.find('\n')));
    EXPECT_EQ(first["error"]["code"], -32700);
    EXPECT_EQ(first["error"]["message"], "parse error: the line is longer than 1 MiB (1048576 bytes)");
    EXPECT_TRUE(first["id"].is_null());
    EXPECT_EQ(answers.substr(answers.find('\n') + 1), "{\"echo\":\"\",\"id\":8}\n");

    // Exactly at the cap is still a message.
    const std::string head = "{\"id\":9,\"text\":\"", tail = "\"}";
    const std::string at_cap = head + std::string(ac::mcp::kMaxLineBytes - head.size() - tail.size(), 'y') + tail + "\n";
    EXPECT_TRUE(run_lines(at_cap).ends_with("\"id\":9}\n"));

    std::string nul = run_lines(std::string("{\"id\":10}") + '\0' + "{\"id\":11}\n");
    json e = json::parse(nul);
    EXPECT_EQ(e["error"]["code"], -32700);
    EXPECT_EQ(e["error"]["message"], "parse error: the line holds a NUL byte");

    struct Case { std::string input, output; };
    const Case ids[] = {
        {"{\"id\":12345678901234567890123}\n", "{\"echo\":\"\",\"id\":12345678901234567890123}\n"},
        {"{\"id\":-99999999999999999999}\n", "{\"echo\":\"\",\"id\":-99999999999999999999}\n"},
        {"{\"id\":1e2}\n", "{\"echo\":\"\",\"id\":1e2}\n"},
        {"{\"id\":18446744073709551615}\n", "{\"echo\":\"\",\"id\":18446744073709551615}\n"},
        {"[{\"id\":1},{\"method\":\"n\"},{\"id\":98765432109876543210.50}]\n",
         "[{\"echo\":\"\",\"id\":1},{\"echo\":\"\",\"id\":98765432109876543210.50}]\n"},
    };
    for (const auto& c : ids) EXPECT_EQ(run_lines(c.input), c.output) << c.input;
}

// The assistant mode as a process: the switch file decides whether it serves at all.
class McpProcess : public ::testing::Test {
protected:
    fs::path app_dir() { return current_home().appdata() / "com.vyre.ridiradaduvode"; }
    void write_gate(bool enabled, long long pid) {
        write_text(app_dir() / "mcp.json",
                   std::string("{\"enabled\":") + (enabled ? "true" : "false") + ",\"gui_pid\":" + std::to_string(pid) + "}");
    }
    // A live process that passes for the window process: its first argument names our program
    // (Linux), or it is a copy of a waiting program under the assistant program's own file name
    // (Windows, where a process is known by its executable's name alone). It lives until the test
    // ends it, however long a busy machine makes the test. Until the child has started the program
    // it is still a copy of the test, so it is returned only once it passes for the window.
#ifdef _WIN32
    std::unique_ptr<vyre::testing::NamedProcess> fake_window() {
        const std::string name = vyre::platform::path_utf8(fs::path(vyre_app_exe).filename());
        auto w = std::make_unique<vyre::testing::NamedProcess>(vyre::testing::make_temp_dir("window"), name);
        EXPECT_TRUE(vyre::testing::eventually([&] { return vyre::platform::process_has_exe_name(w->pid(), name); }));
        return w;
    }
#else
    std::unique_ptr<Child> fake_window() {
        auto w = std::make_unique<Child>("/bin/sleep", std::vector<std::string>{"3600"}, "/dev/null", "vyre-ridirad-aduvode");
        EXPECT_TRUE(vyre::testing::eventually(
            [&] { return vyre::platform::process_has_exe_name(static_cast<vyre::platform::Pid>(w->pid()), "vyre-ridirad-aduvode"); }));
        return w;
    }
#endif
};

TEST_F(McpProcess, ClosedGateEndsAtOnceWithoutOutput) {
    auto window = fake_window();
    // A process that has ended: this test program, asked to run no test.
    Child dead(vyre::platform::current_exe_path(), {"--gtest_filter=-*"});
    ASSERT_EQ(dead.wait(), 0);
    struct Case { const char* what; std::function<void()> prepare; };
    const Case cases[] = {
        {"no mcp.json", [&] { fs::remove(app_dir() / "mcp.json"); }},
        {"enabled false", [&] { write_gate(false, window->pid()); }},
        {"gui_pid 0", [&] { write_gate(true, 0); }},
        {"dead process", [&] { write_gate(true, dead.pid()); }},
        {"not a switch file", [&] { write_text(app_dir() / "mcp.json", "{\"enabled\":true}"); }},
    };
    for (const auto& c : cases) {
        c.prepare();
        Child mcp(vyre_app_exe, {"--mcp"});
        mcp.write("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n");
        EXPECT_EQ(mcp.wait(), 0) << c.what;
        EXPECT_EQ(mcp.read_all(), "") << c.what;
    }
}

TEST_F(McpProcess, OpenGateServesLinesUntilTheGateCloses) {
    auto window = fake_window();
    write_gate(true, window->pid());
    Child mcp(vyre_app_exe, {"--mcp"});
    mcp.write("\n  \n[]\n{\n");
    json parse_error = json::parse(mcp.read_line());
    EXPECT_EQ(parse_error["error"]["code"], -32700);
    EXPECT_TRUE(parse_error["id"].is_null());
    mcp.write("{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"tools/lists\"}\n");
    json reply = json::parse(mcp.read_line());
    EXPECT_EQ(reply["id"], 7);
    EXPECT_EQ(reply["error"]["code"], -32601);
    mcp.write("{\"jsonrpc\":\"2.0\",\"id\":8,\"method\":\"tools/list\"}\n");
    EXPECT_EQ(json::parse(mcp.read_line())["result"]["tools"].size(), 20u);

    // The window switches the server off: the watchdog ends the process (how soon: WatchdogChecksOnceASecond).
    write_gate(false, window->pid());
    EXPECT_EQ(mcp.wait(), 0);
}

// The watchdog checks the switch one second after it starts and then once a second, and ends at
// the first check that finds it closed: a server ends within about a second of the switch closing.
TEST(McpWatchdog, ChecksOnceASecondAndEndsAtTheFirstClosedCheck) {
    for (int open_checks : {0, 1, 5}) {
        std::vector<std::string> seen;
        int checks = 0;
        watch_mcp_gate(
            [&] {
                seen.push_back("check");
                return checks++ < open_checks;
            },
            [&](std::chrono::nanoseconds d) { seen.push_back("sleep " + std::to_string(d.count() / 1'000'000) + " ms"); });
        std::vector<std::string> expected;
        for (int i = 0; i <= open_checks; ++i) {
            expected.push_back("sleep 1000 ms");
            expected.push_back("check");
        }
        EXPECT_EQ(seen, expected) << open_checks;
    }
}

TEST_F(McpProcess, EndOfInputEndsWithZero) {
    auto window = fake_window();
    write_gate(true, window->pid());
    Child mcp(vyre_app_exe, {"--mcp"});
    mcp.write("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}");
    mcp.close_stdin();
    EXPECT_EQ(mcp.wait(), 0);
    EXPECT_EQ(mcp.read_all(), "");
}

// A client that closes its end of the reply stream ends the server with exit code 0, not by the
// signal a write into a closed pipe raises.
TEST_F(McpProcess, ClosedOutputEndsWithZero) {
    auto window = fake_window();
    write_gate(true, window->pid());
    Child mcp(vyre_app_exe, {"--mcp"});
    mcp.write("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n");
    ASSERT_EQ(mcp.read_line(), R"({"id":1,"jsonrpc":"2.0","result":{}})");
    mcp.close_stdout();
    mcp.write("{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}\n");
    EXPECT_EQ(mcp.wait(), 0); // -1 when killed by a signal
}

// The assistant mode as a client starts it, for vyre-devhost and the program: initialize, the tool
// list and get_status over standard input and output, with the game folder found through Steam's
// own values (the registry on Windows) and the data folder through APPDATA. On Windows it runs in
// a Wine prefix of its own (the Steam values are the user's own there).
TEST(AssistantOverStdio, AnswersWithTheGameFoundThroughSteam) {
    const fs::path steam = vyre::testing::make_temp_dir("Steam");
    const fs::path game = steam / "steamapps" / "common" / "assettocorsa";
    fs::create_directories(game / "apps");
    fs::create_directories(game / "content" / "tracks");
    write_text(game / "content" / "cars" / "ks_drift" / "ui" / "ui_car.json", R"({"name": "Drift Car", "tags": ["drift"]})");
    write_text(game / "acs.exe", "MZ");
    vyre::testing::fake_steam_registry_for_children(steam);
    const fs::path app_dir = current_home().appdata() / "com.vyre.ridiradaduvode";

    for (const fs::path& exe : {fs::path(vyre_devhost_exe), fs::path(vyre_app_exe)}) {
        SCOPED_TRACE(vyre::platform::path_utf8(exe));
        // The window process that switched the assistant server on.
        const std::string name = vyre::platform::path_utf8(exe.filename());
        vyre::testing::NamedProcess window(vyre::testing::make_temp_dir("window"), name);
        ASSERT_TRUE(vyre::testing::eventually([&] { return vyre::platform::process_has_exe_name(window.pid(), name); }));
        write_text(app_dir / "mcp.json", "{\"enabled\":true,\"gui_pid\":" + std::to_string(window.pid()) + "}");

        Child mcp(exe, {"--mcp"});
        mcp.write(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
                  R"("capabilities":{},"clientInfo":{"name":"test","version":"1"}}})" "\n");
        const std::string init_line = mcp.read_line();
        ASSERT_FALSE(init_line.empty());
        EXPECT_FALSE(init_line.ends_with('\r')) << "a line ends in a line feed alone";
        const json init = json::parse(init_line);
        EXPECT_EQ(init["id"], 1);
        EXPECT_EQ(init["result"]["serverInfo"]["title"], "Vyre Ridirad Aduvode");

        mcp.write(R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n"
                  R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})" "\n");
        const json list = json::parse(mcp.read_line());
        std::vector<std::string> tools;
        for (const auto& t : list["result"]["tools"]) tools.push_back(t["name"]);
        EXPECT_NE(std::find(tools.begin(), tools.end(), "get_status"), tools.end());

        mcp.write(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"get_status","arguments":{}}})" "\n");
        const json call = json::parse(mcp.read_line());
        ASSERT_FALSE(call["result"].value("isError", false)) << call.dump();
        const json status = call["result"]["structuredContent"];
        EXPECT_EQ(vyre::testing::path_key(vyre::platform::utf8_path(status["ac_folder"].get<std::string>())),
                  vyre::testing::path_key(fs::canonical(game)));
        EXPECT_EQ(status["cars"], 1);

        mcp.close_stdin();
        EXPECT_EQ(mcp.wait(), 0);
    }
}

} // namespace
} // namespace app
