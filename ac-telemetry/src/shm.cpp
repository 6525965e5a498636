/*
 * Connects the telemetry loops to the real system: pages come from the platform's shared memory,
 * time from the steady clock, which does not go back when the wall clock is set.
 */
#include "ac/telemetry/shm.hpp"

#include <thread>

namespace ac::telemetry {

std::optional<SharedPage> open_shared_page(std::string_view name, std::size_t size) {
    return vyre::platform::open_shared_memory(name, size);
}

Timing real_timing() {
    Timing t;
    t.now = [] { return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()); };
    t.sleep = [](std::chrono::nanoseconds d) {
        if (d.count() > 0) std::this_thread::sleep_for(d);
    };
    t.open_page = [](std::string_view name, std::size_t size) { return open_shared_page(name, size); };
    return t;
}

} // namespace ac::telemetry
