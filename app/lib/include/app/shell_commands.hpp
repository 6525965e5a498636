#pragma once
// Handlers of the commands that belong to the application shell itself.
#include "app/command.hpp"

namespace app {

Answer handle_status(Call& call);
Answer handle_detect_root(Call& call);
Answer handle_set_root(Call& call);
Answer handle_set_fullscreen(Call& call);
Answer handle_open_logs(Call& call);
Answer handle_set_perf(Call& call);
Answer handle_settings_has_backups(Call& call);
Answer handle_scan(Call& call);
Answer handle_discord_set_prefs(Call& call);

// Argument checks for the shell's records.
std::string check_perf_options(const Json& v);
std::string check_discord_prefs(const Json& v);

} // namespace app
