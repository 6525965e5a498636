#pragma once
// The car-profile commands and the drive's use of a car's profile.
#include <filesystem>
#include <functional>
#include <string>

#include "app/command.hpp"

namespace app::controls {

Answer handle_car_profiles(Call& call);
Answer handle_car_profile_save(Call& call);
Answer handle_car_profile_delete(Call& call);

// Before a drive: applies the car's profile when it has one and answers the function that puts the
// player's own values back (also removing the profile's keys the player's files lacked); empty
// when the car has no profile. A profile that cannot be applied whole is undone at once.
std::function<void()> apply_car_profile_for_drive(const EditPaths& paths,
                                                  const std::filesystem::path& app_data,
                                                  const std::string& car_id);

} // namespace app::controls
