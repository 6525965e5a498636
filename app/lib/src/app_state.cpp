/*
 * Reads the system clock as Unix seconds and starts every new AppState in the menus phase, stamped
 * with that time.
 */
#include "app/app_state.hpp"

#include <chrono>

namespace app {

std::uint64_t unix_seconds_now() {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
    // A clock set before 1970 gives a negative count, which the cast would turn into a huge
    // number.
    return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

AppState::AppState() { session_phase.set(SessionPhase{0, kSessionKindMenus, unix_seconds_now()}); }

} // namespace app
