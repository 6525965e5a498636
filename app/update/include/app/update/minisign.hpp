#pragma once
// Checks minisign signatures (Ed25519; the "ED" form signs the BLAKE2b-512 hash of the file, the
// older "Ed" form the file itself). A signature file holds an untrusted comment line, the
// signature line (base64: algorithm, key id, signature), a trusted comment line and the global
// signature over the signature and the trusted comment, which is checked too.
#include <array>
#include <expected>
#include <string>
#include <string_view>

namespace app::update {

inline constexpr std::string_view kInvalidMinisignEncoding = "Invalid encoding in minisign data";
inline constexpr std::string_view kOtherMinisignKey =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view kMinisignMismatch = "The signature verification failed";

struct MinisignKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> public_key{};
};

// Reads a public key given as the base64 text of a whole public key file (comment line and key
// line), as the file's text, or as its key line alone.
std::expected<MinisignKey, std::string> parse_minisign_public_key(std::string_view text);

// Checks `signature` (the base64 text of a whole signature file, or the file's text) for `data`.
// Fails with one of the three texts above.
std::expected<void, std::string> verify_minisign(std::string_view data, std::string_view signature,
                                                 const MinisignKey& key);

} // namespace app::update
