#pragma once
// The self-update's two commands, as the dispatcher's table calls them.
#include <functional>

#include "app/command.hpp"
#include "app/update/update.hpp"

namespace app::update {

Answer handle_update_check(Call& call);
// Events go to the front end through the call's context; on success the program is replaced and
// started again, so no answer arrives.
Answer handle_update_install(Call& call);

// Where `update_install` puts a release: by default the running program, with the assistant switch
// written closed and a restart in place. Tests and tools put another target here; an empty function
// restores the default.
void set_install_target(std::function<InstallTarget()> make);

// The configuration the two commands use: by default the build's (`updater_config`). Tests put
// their own endpoint and key here, in their own process; an empty function restores the default.
void set_updater_config(std::function<UpdaterConfig()> make);

} // namespace app::update
