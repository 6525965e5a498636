/*
 * Turns two macros into strings that other code gets through plain functions.
 */
#include "ac/discord/client.hpp"

namespace ac::discord {

std::string discord_application_id() { return VYRE_DISCORD_APP_ID; }
std::string discord_avatar_endpoint() { return VYRE_DISCORD_AVATAR_ENDPOINT; }

} // namespace ac::discord
