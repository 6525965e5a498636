#pragma once
#include <filesystem>

namespace ac::core {

// The folders of every command that edits game files.
struct EditPaths {
    std::filesystem::path root;    // the game folder, validated
    std::filesystem::path docs;    // the game user folder "Documents/Assetto Corsa"
    std::filesystem::path backups; // "backups" in the application data folder
};

} // namespace ac::core
