/*
 * Turns a MusicError into the sentence shown to the player. The kind picks the text; some kinds
 * also insert the error's message or its status number, so those fields must be filled in where
 * the error is made.
 */
#include "ac/music/error.hpp"

namespace ac::music {

std::string fmt_music_error(const MusicError& e) {
    using K = MusicError::Kind;
    switch (e.kind) {
    case K::NoClientId: return "Enter your Spotify Client ID first.";
    case K::InvalidClientId:
        return "That doesn't look like a Client ID. It is 32 letters and numbers, shown on your app's page in the "
               "Spotify dashboard.";
    case K::NotConnected: return "Spotify is not connected.";
    case K::PortInUse:
        // For this kind the status field is printed as a port number, not as an HTTP status.
        return "Port " + std::to_string(e.status) +
               " is in use by another program, so the Spotify login can't come back to the launcher. Close that "
               "program and try again.";
    case K::LoginTimeout: return "Login was not finished in time.";
    case K::LoginCancelled: return "Login cancelled.";
    case K::LoginRefused: return "Spotify refused the login: " + e.message;
    case K::PremiumRequired: return "Spotify Premium is needed to control playback.";
    case K::NoActiveDevice:
        return "No Spotify player is active. Open Spotify on this PC or your phone, play something once, then try "
               "again.";
    case K::TooManyRequests: return "Too many requests to Spotify; wait a few seconds.";
    case K::Api: return "Spotify error " + std::to_string(e.status) + ": " + e.message;
    case K::Network: return "Could not reach Spotify: " + e.message;
    case K::StoreFailed: return "The Spotify login could not be stored safely: " + e.message;
    }
    // Reached when the kind matches none of the cases above, so the function returns text for such
    // a value too.
    return "Spotify error";
}

} // namespace ac::music
