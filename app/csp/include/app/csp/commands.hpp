#pragma once
// The Custom Shaders Patch commands of the Settings page: csp_check, csp_install and csp_cancel,
// and the event "csp-progress".
#include <atomic>
#include <string>
#include <vector>

#include "ac/install/csp/service.hpp"
#include "app/app_state.hpp"
#include "app/command.hpp"

namespace app::csp {

// The feature's record in the shared state.
struct CspState {
    // The whole list of the last successful check; csp_install takes its release from here.
    Locked<std::vector<ac::install::csp::Release>> releases;
    // Set by csp_cancel, cleared when an install starts.
    std::atomic<bool> cancel{false};
};

// The service's base address: VYRE_CSP_SERVICE_BASE from the environment when set, else the build's.
std::string csp_service_base();

Answer handle_csp_check(Call& call);
Answer handle_csp_install(Call& call);
Answer handle_csp_cancel(Call& call);

Json csp_check_json(const ac::install::csp::CspCheck& check);

} // namespace app::csp
