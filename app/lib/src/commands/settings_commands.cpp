// Commands that change the program's own settings.
#include "app/shell_commands.hpp"

namespace app {

std::string check_perf_options(const Json& v) {
    auto p = decode_perf_options(v);
    return p ? std::string() : p.error();
}

std::string check_discord_prefs(const Json& v) {
    auto p = decode_discord_prefs(v);
    return p ? std::string() : p.error();
}

Answer handle_set_perf(Call& call) {
    auto perf = decode_perf_options(call.arg("perf"));
    if (!perf) return call.invalid("perf", perf.error());
    // The lock is held across the change and the write, so two saves never interleave.
    auto saved = call.state().settings.with([&](Settings& s) {
        s.perf = *perf;
        return save_settings(s);
    });
    if (!saved) return std::unexpected(saved.error());
    return Json(nullptr);
}

Answer handle_discord_set_prefs(Call& call) {
    auto prefs = decode_discord_prefs(call.arg("prefs"));
    if (!prefs) return call.invalid("prefs", prefs.error());
    auto saved = call.state().settings.with([&](Settings& s) {
        s.discord.show_in_menus = prefs->show_in_menus;
        s.discord.show_car = prefs->show_car;
        s.discord.show_track = prefs->show_track;
        s.discord.show_timer = prefs->show_timer;
        // The presence is always on and always offers its buttons; the front end has no switch.
        s.discord.enabled = true;
        s.discord.show_buttons = true;
        return save_settings(s);
    });
    // The presence feature's own handler tells its worker after this store.
    if (!saved) return std::unexpected(saved.error());
    return Json(nullptr);
}

} // namespace app
