#pragma once
// The system's own error codes for the failures tests cause, so that an expected error text is the
// system's (os_error_text of the code) on each system.
#include <string>

#include "vyre/platform/fs.hpp"

namespace vyre::testing::os_errors {

#ifdef _WIN32
inline constexpr int not_found = 2;             // ERROR_FILE_NOT_FOUND
inline constexpr int is_a_folder = 5;           // ERROR_ACCESS_DENIED: a folder opened as a file
inline constexpr int not_a_folder = 267;        // ERROR_DIRECTORY: a file where a folder belongs
inline constexpr int connection_refused = 10061; // WSAECONNREFUSED
inline constexpr int access_denied = 5;         // ERROR_ACCESS_DENIED
inline constexpr int disk_full = 112;           // ERROR_DISK_FULL
#else
inline constexpr int not_found = 2;             // ENOENT
inline constexpr int is_a_folder = 21;          // EISDIR
inline constexpr int not_a_folder = 20;         // ENOTDIR
inline constexpr int connection_refused = 111;  // ECONNREFUSED
inline constexpr int access_denied = 13;        // EACCES
inline constexpr int disk_full = 28;            // ENOSPC
#endif

inline std::string text(int code) { return vyre::platform::os_error_text(code); }

} // namespace vyre::testing::os_errors
