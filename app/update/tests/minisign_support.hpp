#pragma once
// Keys and signatures made with the real `minisign` command, in a test's temporary folder.
#include <cstdlib>
#include <filesystem>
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

} // namespace test_minisign
