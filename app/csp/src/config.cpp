/*
 * Picks the release service's base address: a non-empty environment variable wins over the address
 * set by the build.
 */
#include "app/csp/commands.hpp"

#include "vyre/platform/paths.hpp"

#ifndef VYRE_CSP_SERVICE_BASE
#error "the build sets VYRE_CSP_SERVICE_BASE"
#endif

namespace app::csp {

std::string csp_service_base() {
    auto base = vyre::platform::env_var("VYRE_CSP_SERVICE_BASE");
    return base && !base->empty() ? *base : std::string(VYRE_CSP_SERVICE_BASE);
}

} // namespace app::csp
