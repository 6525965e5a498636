/*
 * Parses minisign public keys and signature files and verifies data against them with libsodium.
 * Both kinds of input are first brought to plain text, split into lines and decoded from base64,
 * with exact line counts and byte lengths required before any field is read. Verification then
 * compares key ids, checks the signature over the data or its hash, and finally checks the global
 * signature over the trusted comment. Nothing is kept between calls except the result of the
 * library's one-time initialisation.
 */
#include "app/update/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

namespace app::update {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// sodium_init gives 0 the first time, 1 when already initialised and -1 on failure. The static
// runs it once, even with several threads, and a failure is remembered for the life of the
// process.
bool sodium_ready() {
    static const bool ok = sodium_init() >= 0;
    return ok;
}

// Accepts the standard alphabet with padding and skips whitespace. A buffer as long as the text is
// ample, since four characters give at most three bytes. Empty text decodes to an empty string,
// which the callers' length checks reject.
std::optional<std::string> base64_decode(std::string_view text) {
    std::string out(text.size(), '\0');
    size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          " \t\r\n", &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    // Given an end pointer, the decoder stops at a foreign character and still reports success, so
    // leftover text has to be detected here.
    if (end != text.data() + text.size()) return std::nullopt;
    out.resize(len);
    return out;
}

std::string_view trim_eol(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

// The lines are views into `text`, which must outlive them. Blank lines at the end are dropped but
// inner ones count: "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        lines.push_back(trim_eol(text.substr(0, nl)));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// The text of a minisign file given either as its text or as the base64 of it.
std::optional<std::string> file_text(std::string_view given) {
    std::string_view t = given;
    while (!t.empty() && (t.front() == ' ' || t.front() == '\n' || t.front() == '\r')) t.remove_prefix(1);
    // The comment prefix tells plain text from base64. A bare key line passes neither test, which
    // is why the key parser tries that form itself.
    if (t.starts_with(kUntrusted)) return std::string(t);
    auto decoded = base64_decode(trim_eol(t));
    if (!decoded || !std::string_view(*decoded).starts_with(kUntrusted)) return std::nullopt;
    return decoded;
}

std::optional<MinisignKey> key_from_line(std::string_view line) {
    auto raw = base64_decode(line);
    // 42 bytes: algorithm, key id at offset 2, key at offset 10. The key's tag is "Ed" even when
    // its signatures use the prehashed "ED" form.
    if (!raw || raw->size() != 2 + 8 + 32 || raw->compare(0, 2, "Ed") != 0) return std::nullopt;
    MinisignKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.public_key.data(), raw->data() + 10, 32);
    return key;
}

} // namespace

std::expected<MinisignKey, std::string> parse_minisign_public_key(std::string_view text) {
    auto bad = std::unexpected(std::string(kInvalidMinisignEncoding));
    // Trying the bare line first cannot misread an encoded key file, whose decoded text starts
    // with the comment and not with "Ed".
    if (auto key = key_from_line(trim_eol(text))) return *key;
    auto file = file_text(text);
    if (!file) return bad;
    auto lines = split_lines(*file);
    if (lines.size() != 2) return bad;
    if (auto key = key_from_line(lines[1])) return *key;
    return bad;
}

std::expected<void, std::string> verify_minisign(std::string_view data, std::string_view signature,
                                                 const MinisignKey& key) {
    auto invalid = std::unexpected(std::string(kInvalidMinisignEncoding));
    auto mismatch = std::unexpected(std::string(kMinisignMismatch));
    if (!sodium_ready()) return mismatch;

    auto file = file_text(signature);
    if (!file) return invalid;
    auto lines = split_lines(*file);
    // The trusted prefix must match including its final space, because its length is cut off again
    // below.
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
        return invalid;
    auto sig = base64_decode(lines[1]);
    // 74 bytes: the 2-byte algorithm, the 8-byte key id and the 64-byte signature.
    if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES) return invalid;
    const bool prehashed = sig->compare(0, 2, "ED") == 0;
    if (!prehashed && sig->compare(0, 2, "Ed") != 0) return invalid;
    auto global = base64_decode(lines[3]);
    if (!global || global->size() != crypto_sign_BYTES) return invalid;

    // The id proves nothing by itself; comparing it first lets a wrong key be reported apart from
    // altered data.
    if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0)
        return std::unexpected(std::string(kOtherMinisignKey));

    const auto* sig_bytes = reinterpret_cast<const unsigned char*>(sig->data() + 10);
    int rc;
    if (prehashed) {
        // The full 64-byte BLAKE2b output, computed without a key; the signature covers this hash
        // instead of the data.
        unsigned char hash[crypto_generichash_BYTES_MAX];
        crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                           nullptr, 0);
        rc = crypto_sign_verify_detached(sig_bytes, hash, sizeof hash, key.public_key.data());
    } else {
        rc = crypto_sign_verify_detached(sig_bytes, reinterpret_cast<const unsigned char*>(data.data()),
                                         data.size(), key.public_key.data());
    }
    if (rc != 0) return mismatch;

    // The trusted comment is bound to the signature by the global signature.
    std::string signed_comment(reinterpret_cast<const char*>(sig_bytes), crypto_sign_BYTES);
    // The signed message is the 64 raw signature bytes followed by the comment without prefix or
    // line ending: "trusted comment: v2" adds just "v2", making 66 bytes.
    signed_comment.append(lines[2].substr(kTrusted.size()));
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                    reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                    signed_comment.size(), key.public_key.data()) != 0)
        return mismatch;
    return {};
}

} // namespace app::update
