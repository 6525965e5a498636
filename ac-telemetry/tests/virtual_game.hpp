#pragma once
// The game's pages as real shared-memory objects under a name prefix of this process, and a
// virtual clock whose sleeps advance time and let the test change the pages.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ac/telemetry/shm.hpp"
#include "vyre/testing/temp_home.hpp"

namespace ac::telemetry::testing {

using ns = std::chrono::nanoseconds;
using vyre::platform::testing::OwnedSharedMemory;

// Each test process (CTest runs them side by side) sees its own pages.
inline void use_private_page_names() {
    static const std::string prefix = "vyretest" + std::to_string(::getpid()) + "_";
    vyre::testing::set_env("VYRE_SHM_PREFIX", prefix);
}

inline OwnedSharedMemory make_page(std::string_view name, std::size_t size) {
    use_private_page_names();
    auto p = vyre::platform::testing::create_shared_memory(name, size);
    EXPECT_TRUE(p.has_value()) << "cannot create page " << name;
    return p ? std::move(*p) : OwnedSharedMemory{};
}

struct VirtualClock {
    ns now{std::chrono::seconds(1000)};
    // Called after every sleep with the new time.
    std::function<void(ns)> on_sleep;
    std::vector<ns> sleeps;
    int opens = 0;

    Timing timing() {
        use_private_page_names();
        Timing t;
        t.now = [this] { return now; };
        t.sleep = [this](ns d) {
            sleeps.push_back(d);
            now += d;
            if (on_sleep) on_sleep(now);
        };
        t.open_page = [this](std::string_view name, std::size_t size) {
            ++opens;
            return open_shared_page(name, size);
        };
        return t;
    }
};

} // namespace ac::telemetry::testing
