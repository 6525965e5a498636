#pragma once
// The drive preferences belong to the game data core (the assistant server edits them too); the
// drive uses them under its own names.
#include "ac/core/session_prefs.hpp"

namespace app::launch {

using ac::core::SessionPrefs;
using ac::core::apply_assist_preset;
using ac::core::default_session_prefs;
using ac::core::load_session_prefs;
using ac::core::normalize_session_prefs;
using ac::core::save_session_prefs;
using ac::core::session_prefs_from_json;
using ac::core::session_prefs_to_json;

} // namespace app::launch
