#pragma once
// The game names its files the Windows way, where letter case does not matter; on a
// case-sensitive file system the file the game uses may be spelled differently from the name the
// program knows.
#include <filesystem>

namespace ac::core {

// The file as it exists on disk: when the exact spelling does not exist, each of the last three
// path components is matched without regard to ASCII letter case (the first matching entry of its
// folder). Without any match the rest of the path stays as spelled, so a new file is created under
// the known name.
std::filesystem::path find_game_file(const std::filesystem::path& path);

} // namespace ac::core
