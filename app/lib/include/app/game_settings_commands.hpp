#pragma once
// The commands of the game's settings pages: fetch a page, save values, apply a graphics profile,
// put the backed-up game files back.
#include "app/command.hpp"

namespace app {

Answer handle_settings_page(Call& call);
Answer handle_settings_set(Call& call);
Answer handle_settings_profile(Call& call);
Answer handle_settings_restore(Call& call);

} // namespace app
