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

namespace {
std::string setting(const char* env, const char* built) {
    auto v = vyre::platform::env_var(env);
    return v && !v->empty() ? *v : std::string(built);
}
} // namespace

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
    return UpdaterConfig{
        .endpoint = setting("VYRE_UPDATE_ENDPOINT", VYRE_UPDATE_ENDPOINT),
        .pubkey = setting("VYRE_UPDATE_PUBKEY", VYRE_UPDATE_PUBKEY),
        .current_version = std::string(kVersion),
        .platform_key = std::string(platform_key()),
    };
}

} // namespace app::update
