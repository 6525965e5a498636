#pragma once
// The Mods page's commands: mod_scan, mod_install and mod_cancel, and the event "mod-progress".
#include <atomic>
#include <map>
#include <string>

#include "ac/install/scan.hpp"
#include "app/app_state.hpp"
#include "app/command.hpp"

namespace app::mods {

// One scanned job waiting for the player's decision.
struct ModJob {
    std::vector<ac::install::ModItem> items;
    std::vector<std::string> warnings;
    std::filesystem::path staging_folder;
};

// The feature's record in the shared state.
struct ModsState {
    Locked<std::map<std::string, ModJob>> jobs;
    std::atomic<std::uint64_t> last_job_id{0};
};

Answer handle_mod_scan(Call& call);
Answer handle_mod_install(Call& call);
Answer handle_mod_cancel(Call& call);

// Decodes `choices`: each an object {"index", "action"} or an array [index, action].
std::string check_mod_choices(const Json& value);

// A new job id: the Unix time in milliseconds, or the next number after the last one made.
std::string next_job_id(ModsState& mods);

// The "mod-progress" payload.
Json mod_progress_json(const ac::install::ModProgress& p);

} // namespace app::mods
