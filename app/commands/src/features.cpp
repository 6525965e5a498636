// How the features meet. A feature never names another: what one needs of another (the drive's
// hooks into telemetry, music, presence, car profiles and the keyboard-assist app) is connected
// here, and each feature's start-up steps are listed here in the order the start-up runs them.
#include <mutex>
#include <vector>

#include "app/command_table.hpp"
#include "app/controls/car_profiles.hpp"
#include "app/controls/commands.hpp"
#include "app/discord/presence.hpp"
#include "app/launch/drive.hpp"
#include "app/music/drive.hpp"

namespace app {

std::span<const FeatureSetup> feature_setups() {
    static const std::vector<FeatureSetup> steps = {
        // The keyboard-assist app refreshed in the game folder.
        controls::assist_setup(),
        // The presence worker, and the first presence.
        {nullptr, discord::start_presence},
    };
    return steps;
}

void install_features() {
    static std::once_flag once;
    std::call_once(once, [] {
        launch::DriveServices& drive = launch::drive_services();
        drive.update_presence = discord::update_presence;
        drive.install_assist_app = controls::refresh_assist_app;
        drive.start_music_bridge = music::start_music_bridge;
        drive.start_playlist = music::start_drive_playlist;
        drive.apply_car_profile = [](const launch::SessionLaunch& launch) -> std::function<void()> {
            const std::string& car = launch.join ? launch.join->car_id : launch.session.car_id;
            return controls::apply_car_profile_for_drive(*launch.edit, *launch.app_data, car);
        };
    });
}

void setup_app_with_features(Context& ctx) {
    install_features();
    setup_app(ctx, feature_setups());
}

} // namespace app
