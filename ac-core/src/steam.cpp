/*
 * Reports whether a process with a given name is running and whether Steam has a logged-in user.
 */
#include "ac/core/steam.hpp"

#include "vyre/platform/steam.hpp"

namespace ac::core {

bool is_process_running(std::string_view exe_name) {
    return !find_process_ids(exe_name).empty();
}

bool steam_user_logged_in() {
    auto user = vyre::platform::steam_active_user_value();
    // A missing value and a zero both mean that nobody is logged in.
    return user && *user != 0;
}

} // namespace ac::core
