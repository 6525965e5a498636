#pragma once
// The desktop's Trash (the freedesktop.org Trash of Linux desktops, the Recycle Bin of Windows): a
// file or folder goes there whole, with a record of where it came from, so the player can restore
// it from the file manager. Nothing is ever deleted instead: what cannot go to a Trash stays where
// it is and its result says why.
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace vyre::platform {

// Moves `path` to the Trash. Linux: a path on the device of $XDG_DATA_HOME goes to
// $XDG_DATA_HOME/Trash by rename; a path on another device goes by rename to the Trash at the top
// of the device it really lies on (its folder's links resolved): <top>/.Trash/<uid> when the
// administrator made <top>/.Trash, else <top>/.Trash-<uid>; where that device has no usable Trash
// (a top folder the player cannot write), the home Trash takes a copy and the original is removed
// once the copy is whole. The error describes what went wrong.
std::expected<void, std::string> move_to_trash(const std::filesystem::path& path);

// The same for several paths in one operation (one Recycle Bin operation on Windows): one result
// per path, in their order.
std::vector<std::expected<void, std::string>> move_to_trash(std::span<const std::filesystem::path> paths);

} // namespace vyre::platform
