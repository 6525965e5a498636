#include "app/update/update.hpp"

#include "app/version.hpp"
#include "vyre/platform/paths.hpp"

#ifndef VYRE_UPDATE_ENDPOINT
#error "the build sets VYRE_UPDATE_ENDPOINT"
#endif
#ifndef VYRE_UPDATE_PUBKEY
#error "the build sets VYRE_UPDATE_PUBKEY"
#endif

namespace app::update {

std::string_view platform_key() {
#if defined(_WIN32)
    return "windows-x86_64";
#elif defined(__aarch64__)
    return "linux-aarch64";
#else
    return "linux-x86_64";
#endif
}

UpdaterConfig updater_config() {
    // The environment may name another manifest (test services do); what it offers is still
    // checked against the build's key, which nothing replaces.
    auto endpoint = vyre::platform::env_var("VYRE_UPDATE_ENDPOINT");
    return UpdaterConfig{
        .endpoint = endpoint && !endpoint->empty() ? *endpoint : std::string(VYRE_UPDATE_ENDPOINT),
        .pubkey = std::string(VYRE_UPDATE_PUBKEY),
        .current_version = std::string(kVersion),
        .platform_key = std::string(platform_key()),
    };
}

} // namespace app::update
