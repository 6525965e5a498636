#pragma once
// Keys and signatures made with the real `minisign` command, in a test's temporary folder.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <sodium.h>

#include "vyre/testing/temp_home.hpp"

namespace test_minisign {

namespace fs = std::filesystem;

inline std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the terminating zero
    return out;
}

inline void run(const std::string& cmd) {
    if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + cmd);
}

#ifndef _WIN32
// A throwaway key pair without password.
struct KeyPair {
    fs::path pub, sec;

    explicit KeyPair(const fs::path& dir) : pub(dir / "key.pub"), sec(dir / "key.sec") {
        fs::create_directories(dir);
        run("minisign -G -W -f -p '" + pub.string() + "' -s '" + sec.string() + "'");
    }
    std::string pub_file() const { return vyre::testing::read_text(pub); }
    // The form the build setting takes: base64 of the whole public key file.
    std::string pub_base64() const { return base64(pub_file()); }

    // The signature file's text for `data`; `legacy` makes the older form that signs the data itself.
    std::string sign(std::string_view data, bool legacy = false,
                     const std::string& trusted = "timestamp:1 file:update") const {
        fs::path dir = pub.parent_path();
        fs::path file = dir / "payload.bin", sig = dir / "payload.minisig";
        vyre::testing::write_text(file, data);
        run("minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + sec.string() + "' -m '" + file.string() +
            "' -x '" + sig.string() + "' -t '" + trusted + "'");
        return vyre::testing::read_text(sig);
    }
};
#else
// Where the minisign command does not run: the same files made here with libsodium, in minisign's
// formats (public key "Ed" + key id + key; signature "ED" + key id + signature of the data's
// BLAKE2b-512, or "Ed" and the data itself for the legacy form; then the global signature over the
// signature and the trusted comment).
struct KeyPair {
    fs::path pub;
    unsigned char key_id[8];
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];

    explicit KeyPair(const fs::path& dir) : pub(dir / "key.pub") {
        if (sodium_init() < 0) throw std::runtime_error("libsodium");
        fs::create_directories(dir);
        crypto_sign_keypair(pk, sk);
        randombytes_buf(key_id, sizeof key_id);
        std::string raw = "Ed";
        raw.append(reinterpret_cast<const char*>(key_id), sizeof key_id);
        raw.append(reinterpret_cast<const char*>(pk), sizeof pk);
        vyre::testing::write_text(pub, "untrusted comment: minisign public key\n" + base64(raw) + "\n");
    }
    std::string pub_file() const { return vyre::testing::read_text(pub); }
    // The form the build setting takes: base64 of the whole public key file.
    std::string pub_base64() const { return base64(pub_file()); }

    std::string sign(std::string_view data, bool legacy = false,
                     const std::string& trusted = "timestamp:1 file:update") const {
        std::string signed_bytes(data);
        if (!legacy) {
            unsigned char hash[crypto_generichash_BYTES_MAX];
            crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
            signed_bytes.assign(reinterpret_cast<const char*>(hash), sizeof hash);
        }
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(signed_bytes.data()), signed_bytes.size(), sk);
        std::string line = legacy ? "Ed" : "ED";
        line.append(reinterpret_cast<const char*>(key_id), sizeof key_id);
        line.append(reinterpret_cast<const char*>(sig), sizeof sig);
        std::string global_input(reinterpret_cast<const char*>(sig), sizeof sig);
        global_input += trusted;
        unsigned char global[crypto_sign_BYTES];
        crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                             global_input.size(), sk);
        return "untrusted comment: signature from minisign secret key\n" + base64(line) + "\ntrusted comment: " + trusted +
               "\n" + base64(std::string(reinterpret_cast<const char*>(global), sizeof global)) + "\n";
    }
};
#endif

} // namespace test_minisign
