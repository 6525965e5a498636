#include <gtest/gtest.h>

#include <chrono>

#include "app/settings.hpp"
#include "app/testing/harness.hpp"

namespace app::mcp {
namespace {

using app::testing::Harness;
using app::testing::show;

TEST(McpCommands, TheSwitchAndItsWait) {
    Harness h;
    // The test executable counts as this program: copies of it would be counted as servers.
    EXPECT_EQ(show(h.call("mcp_status")), R"(ok:{"running":false,"servers":0})");

    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(show(h.call("mcp_set_running", R"({"running":true})")), R"(ok:{"running":true,"servers":0})");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
    EXPECT_EQ(show(h.call("mcp_status")), R"(ok:{"running":true,"servers":0})");

    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(show(h.call("mcp_set_running", R"({"running":false})")), R"(ok:{"running":false,"servers":0})");
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1300));

    EXPECT_EQ(show(h.call("mcp_set_running", R"({"running":"yes"})")),
              "error:invalid args `running` for command `mcp_set_running`: invalid type: string \"yes\", expected a boolean");
    EXPECT_EQ(show(h.call("mcp_set_running", "{}")),
              "error:invalid args `running` for command `mcp_set_running`: command mcp_set_running missing required key running");
    EXPECT_EQ(show(h.call("mcp_status")), R"(ok:{"running":false,"servers":0})");
}

} // namespace
} // namespace app::mcp
