#pragma once
// Waiting in tests for something another thread or process does. A test waits for the thing itself,
// never for a stretch of time: the limit is a hang guard, long enough that only a real hang reaches
// it however busy the machine is (a sanitizer build on a loaded machine runs many times slower).
#include <chrono>
#include <thread>

namespace vyre::testing {

inline constexpr std::chrono::milliseconds kHangGuard = std::chrono::minutes(2);

// True as soon as `done()` holds (looked at every few milliseconds); false when it still does not
// after `guard`.
template <class Pred>
bool eventually(Pred&& done, std::chrono::milliseconds guard = kHangGuard) {
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace vyre::testing
