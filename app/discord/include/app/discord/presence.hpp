#pragma once
// The Discord presence of the window process: what the player's profile says (built from the
// presence preferences, the page the window shows and the drive's phase), the commands of the
// Discord settings page, and the worker's start at start-up.
#include <memory>
#include <optional>
#include <string>

#include "ac/discord/worker.hpp"
#include "app/command.hpp"
#include "app/settings.hpp"

namespace app::discord {

// What the front end shows: its page id, the selected car's display name, the track's layout name
// (or id).
struct DiscordView {
    std::string page;
    std::optional<std::string> car;
    std::optional<std::string> track;
};

// The presence feature's record in the shared state.
struct DiscordState {
    OnceCell<std::shared_ptr<ac::discord::DiscordHandle>> handle;
    Locked<DiscordView> view;
};

// The build's community invite and web site addresses.
std::string invite_url();
std::string website_url();

// The presence for these inputs, or none to clear it.
std::optional<ac::discord::Activity> build_presence(const DiscordPrefs& prefs, const DiscordView& view,
                                                    const SessionPhase& phase);

// Hands the current presence to the worker; does nothing before the worker exists. Never fails.
void update_presence(AppState& state);

// Start-up: starts the worker (its status changes go out as "discord-status"), keeps its handle and
// asks for the first presence.
void start_presence(Context& ctx);

std::string check_discord_view(const Json& v);

Answer handle_discord_info(Call& call);
Answer handle_discord_view(Call& call);
Answer handle_discord_set_prefs(Call& call);
Answer handle_discord_open_invite(Call& call);

} // namespace app::discord
