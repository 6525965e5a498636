#pragma once
// Opening a web address, a file or a folder the way the desktop opens it: the player's browser,
// the program their desktop assigns to the file, the file manager for a folder.
#include <expected>
#include <string>

namespace vyre::platform {

// Hands `target` (an http/https address or a local path) to the desktop's opener and returns once
// the opener has it; whatever it starts runs on by itself. The target is passed as one argument,
// never through a shell. The error describes why it could not be handed over.
std::expected<void, std::string> open_with_system(const std::string& target);

} // namespace vyre::platform
