#pragma once
// Data kept for the current user only (Windows: data protection bound to the user). Here the data
// is sealed with libsodium's secretbox under a 32-byte key of the user: kept in the Secret Service
// when a session bus is set and a Secret Service answers on it within 2 seconds (a bus is never
// started for this), otherwise in a key file that only the user can read.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vyre::platform {

// Where the key of one kind of protected data lives.
struct UserKey {
    std::string name;           // the key's name in the Secret Service
    std::filesystem::path file; // the key file used without a Secret Service
};

// Seals `plain` under the user's key, making the key when there is none yet (a key file that is
// not a regular file of the user with mode 0600 and 32 bytes is set aside then and a new one is
// made). The result is the 24-byte nonce (fresh each time) followed by the box. Fails with the
// reason when no key can be had.
std::expected<std::string, std::string> protect_for_user(std::string_view plain, const UserKey& key);

// Opens what protect_for_user sealed. None when no usable key exists (a bad key file is not used)
// or the data was not sealed under it (another user, damaged data). Never makes a key.
std::optional<std::string> unprotect_for_user(std::string_view sealed, const UserKey& key);

} // namespace vyre::platform
