#pragma once
// The Mods page's commands: mod_scan, mod_install and mod_cancel, and the event "mod-progress".
#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "ac/install/install.hpp"
#include "ac/install/scan.hpp"
#include "app/app_state.hpp"
#include "app/command.hpp"
#include "app/setup.hpp"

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
    // Scans still unpacking, by job id: mod_cancel stops them.
    Locked<std::map<std::string, std::shared_ptr<std::atomic<bool>>>> running;
    std::atomic<std::uint64_t> last_job_id{0};
    // Installs found cut short at the start, handed to the front end once.
    Locked<std::vector<ac::install::InterruptedInstall>> interrupted;
};

Answer handle_mod_scan(Call& call);
Answer handle_mod_install(Call& call);
Answer handle_mod_cancel(Call& call);
// The installs found cut short at this start, once: [{"name", "restored", "message"}].
Answer handle_take_interrupted(Call& call);

// The start-up step: installs cut short by the last run are put right.
FeatureSetup recovery_setup();

// Decodes `choices`: each an object {"index", "action"} or an array [index, action].
std::string check_mod_choices(const Json& value);

// A new job id: the Unix time in milliseconds, or the next number after the last one made.
std::string next_job_id(ModsState& mods);

// The "mod-progress" payload; `job_id` lets the front end stop the scan it belongs to.
Json mod_progress_json(const ac::install::ModProgress& p, const std::string& job_id);

} // namespace app::mods
