#pragma once
// Opening a web address, a file or a folder the way the desktop opens it: the player's browser,
// the program their desktop assigns to the file, the file manager for a folder.
#include <chrono>
#include <expected>
#include <string>

namespace vyre::platform {

// Hands `target` (an http/https address or a local path) to the desktop's opener and returns once
// the opener has it; whatever it starts runs on by itself. The target is passed as one argument,
// never through a shell. The error describes why it could not be handed over.
std::expected<void, std::string> open_with_system(const std::string& target);

// As open_with_system, then waits up to `wait` for the opener's own verdict, so that a desktop
// with no program for the target (no file manager, as under a bare X server) is reported instead
// of nothing happening. An opener still running when the time is up counts as success (it may be
// the program itself, in the foreground). Windows reports such failures at once.
std::expected<void, std::string> open_with_system_checked(const std::string& target, std::chrono::milliseconds wait);

} // namespace vyre::platform
