#pragma once
// The error of every fallible operation of the game data: finding and validating the game folder,
// reading and writing its files, backing them up. The player sees it as text().
#include <filesystem>
#include <string>
#include <system_error>

namespace ac::core {

enum class CoreErrorKind {
    Io,          // a file or folder could not be read, written or listed
    Json,        // a description file is not valid JSON
    InvalidRoot, // the chosen folder is not the game folder
    NoDocuments, // the user's Documents folder could not be located
};

struct CoreError {
    CoreErrorKind kind = CoreErrorKind::Io;
    // Io and Json: the file or folder concerned.
    std::filesystem::path path;
    // Io: the system's description of the failure; Json: the reader's complaint;
    // InvalidRoot: the reason.
    std::string message;

    static CoreError io(std::filesystem::path path, std::string description);
    static CoreError io(std::filesystem::path path, const std::error_code& ec);
    static CoreError io_errno(std::filesystem::path path, int err);
    static CoreError json(std::filesystem::path path, std::string complaint);
    static CoreError invalid_root(std::string reason);
    static CoreError no_documents();

    // "I/O error at <path>: <description>", "invalid JSON in <path>: <complaint>",
    // "Assetto Corsa folder is invalid: <reason>", "Documents folder could not be located".
    std::string text() const;

    bool operator==(const CoreError&) const = default;
};

// The text of an error, as shown to the player.
std::string fmt_core_error(const CoreError& e);

} // namespace ac::core
