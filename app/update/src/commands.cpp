#include "app/update/commands.hpp"

#include <mutex>

#include "app/app_state.hpp"
#include "app/settings.hpp"

namespace app::update {

namespace {
std::mutex g_target_mu;
std::function<InstallTarget()> g_make_target;
std::function<UpdaterConfig()> g_make_config;

UpdaterConfig current_config() {
    {
        std::lock_guard lock(g_target_mu);
        if (g_make_config) return g_make_config();
    }
    return updater_config();
}

InstallTarget install_target() {
    {
        std::lock_guard lock(g_target_mu);
        if (g_make_target) return g_make_target();
    }
    InstallTarget t = running_program_target();
    t.close_assistant_switch = [] { write_mcp_gate(false); };
    return t;
}
} // namespace

void set_install_target(std::function<InstallTarget()> make) {
    std::lock_guard lock(g_target_mu);
    g_make_target = std::move(make);
}

void set_updater_config(std::function<UpdaterConfig()> make) {
    std::lock_guard lock(g_target_mu);
    g_make_config = std::move(make);
}

Answer handle_update_check(Call&) { return update_check(current_config()); }

Answer handle_update_install(Call& call) {
    Context& ctx = call.ctx;
    // The install restarts the program: never in the middle of a drive, whose game would be
    // orphaned and its outcome lost. The flag is claimed before the drive's is looked at; the
    // drive looks at this one after claiming its own, so the two never both pass.
    if (!claim(ctx.state.update_installing)) return std::unexpected(std::string(kInstallRunning));
    struct Release_ {
        AppState& state;
        ~Release_() { release(state.update_installing); }
    } release_claim{ctx.state};
    if (ctx.state.session_running.load()) return std::unexpected(std::string(kDriveRunning));
    EventFn emit = [&ctx](std::string_view event, const Json& payload) { ctx.emit(event, payload); };
    return update_install(current_config(), emit, install_target());
}

} // namespace app::update
