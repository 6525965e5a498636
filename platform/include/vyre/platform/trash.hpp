#pragma once
// The desktop's Trash (the freedesktop.org Trash of Linux desktops): a file or folder is moved
// there whole, by rename, never copied, with a record of where it came from, so the player can
// restore it from the file manager.
#include <expected>
#include <filesystem>
#include <string>

namespace vyre::platform {

// Moves `path` into the Trash of its device: $XDG_DATA_HOME/Trash when that lies on the same
// device, else <top of the device>/.Trash-<uid>. The error describes what went wrong.
std::expected<void, std::string> move_to_trash(const std::filesystem::path& path);

} // namespace vyre::platform
