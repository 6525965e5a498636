#pragma once
// The drive's commands: preferences, weather presets, the system check and its fixes, the outcome.
#include <filesystem>
#include <optional>

#include "app/command.hpp"

namespace app::launch {

Answer handle_session_prefs_get(Call& call);
Answer handle_session_prefs_set(Call& call);
Answer handle_weathers(Call& call);
Answer handle_preflight(Call& call);
Answer handle_apply_fix(Call& call);
Answer handle_take_outcome(Call& call);

// Argument checks of the drive's records.
std::string check_session_prefs(const Json& v);

} // namespace app::launch
