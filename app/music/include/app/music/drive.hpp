#pragma once
// What a drive asks of the music feature: the in-game music bridge for the drive's length, and the
// car's (else the track's) chosen playlist.
#include <filesystem>
#include <functional>

#include "ac/music/bridge.hpp"
#include "app/command.hpp"
#include "app/launch/drift_session.hpp"

namespace app::music {

// Where the bridges of this process listen (tests move the ports).
ac::music::BridgeOptions& bridge_options();

// Starts the bridge when the player is logged in and the patch is installed (else resets
// bridge.json); the function that stops it and resets bridge.json, or empty without a bridge.
// Never fails the drive.
std::function<void()> start_music_bridge(Context& ctx, const std::filesystem::path& game_root);

// Looks up the car's, else the track's playlist and starts it on a thread of its own.
void start_drive_playlist(Context& ctx, const launch::DriftSession& session);

} // namespace app::music
