#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/mcp/commands.hpp"
#include "app/settings.hpp"
#include "app/testing/harness.hpp"
#include "app/testing/own_name.hpp"

namespace app::mcp {
namespace {

using app::testing::Harness;
using app::testing::show;

TEST(McpCommands, TheSwitchAndItsWait) {
    // The servers are the other processes of this executable's file name: the test runs as a
    // program of a name of its own, so that other runs of this test on the machine are not counted.
    if (!app::testing::in_process_of_own_name()) return;
    Harness h;
    EXPECT_EQ(show(h.call("mcp_status")), R"(ok:{"running":false,"servers":0})");

    EXPECT_EQ(show(h.call("mcp_set_running", R"({"running":true})")), R"(ok:{"running":true,"servers":0})");
    EXPECT_EQ(show(h.call("mcp_status")), R"(ok:{"running":true,"servers":0})");

    // Stopping waits (how long: SwitchingOffWaitsBeforeCounting); a sleep never ends early.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(show(h.call("mcp_set_running", R"({"running":false})")), R"(ok:{"running":false,"servers":0})");
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1300));

    EXPECT_EQ(show(h.call("mcp_set_running", R"({"running":"yes"})")),
              "error:invalid args `running` for command `mcp_set_running`: invalid type: string \"yes\", expected a boolean");
    EXPECT_EQ(show(h.call("mcp_set_running", "{}")),
              "error:invalid args `running` for command `mcp_set_running`: command mcp_set_running missing required key running");
    EXPECT_EQ(show(h.call("mcp_status")), R"(ok:{"running":false,"servers":0})");
}

// Switching off waits 1.3 s after the write, so that the servers' watchdogs (a check once a second)
// have seen the switch before they are counted; switching on answers without waiting.
TEST(McpCommands, SwitchingOffWaitsBeforeCounting) {
    std::vector<std::string> seen;
    const auto sleep = [&](std::chrono::nanoseconds d) {
        seen.push_back("sleep " + std::to_string(d.count() / 1'000'000) + " ms, running " +
                       (probe_mcp_servers().gate_open ? "true" : "false"));
    };
    EXPECT_EQ(set_mcp_running(true, sleep)["running"], true);
    EXPECT_EQ(seen, std::vector<std::string>{});
    EXPECT_EQ(set_mcp_running(false, sleep)["running"], false);
    EXPECT_EQ(seen, std::vector<std::string>{"sleep 1300 ms, running false"});
}

} // namespace
} // namespace app::mcp
