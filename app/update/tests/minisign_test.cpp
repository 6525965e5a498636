/*
 * Checks the minisign parser and verifier against keys and signatures that KeyPair makes in
 * temporary folders. One test runs a table of good and damaged signatures through verify_minisign
 * under a single key and compares the exact errors; the other feeds parse_minisign_public_key the
 * same key in several forms, then malformed ones.
 */
#include "app/update/minisign.hpp"
#include "minisign_support.hpp"

#include <gtest/gtest.h>

using namespace app::update;
using test_minisign::base64;
using test_minisign::KeyPair;
using vyre::testing::make_temp_dir;

namespace {

// `index` counts from zero and the line's newline stays. The text must hold at least `index`
// newlines: past the last one, npos + 1 wraps to 0 and the search starts over at the top.
std::string replace_line(std::string text, int index, const std::string& line) {
    std::size_t start = 0;
    for (int i = 0; i < index; ++i) start = text.find('\n', start) + 1;
    std::size_t end = text.find('\n', start);
    return text.replace(start, end - start, line);
}

TEST(Minisign, ChecksSignaturesOfTheRealTool) {
#ifdef _WIN32
    GTEST_SKIP() << "needs the minisign command, which the Windows tests do not have";
#endif
    auto dir = make_temp_dir();
    KeyPair mine(dir / "mine"), other(dir / "other");
    const std::string data = "the program, version 0.2.0\n";
    std::string flipped = data;
    // Flips one bit, turning the "p" of "program" into "q", so the length stays the same.
    flipped[4] ^= 0x01;

    const std::string sig = mine.sign(data);
    const std::string legacy = mine.sign(data, true);
    const std::string by_other = other.sign(data);
    const std::string forged_comment = replace_line(sig, 2, "trusted comment: timestamp:2 file:update");
    // These 28 characters decode to 21 bytes, while a signature line needs 74: 2 for the
    // algorithm, 8 for the key id and 64 for the signature.
    const std::string short_line = replace_line(sig, 1, "RUSFsDb792oEtoB4V3EYP3BF6ga4");

    // Case::error is a view, so this string has to outlive the table.
    const std::string ok;
    struct Case {
        const char* name;
        std::string data, signature;
        std::string_view error;
    } cases[] = {
        {"prehashed, base64 of the file", data, base64(sig), ok},
        {"prehashed, file text", data, sig, ok},
        {"legacy form", data, base64(legacy), ok},
        {"another key", data, base64(by_other), kOtherMinisignKey},
        {"one flipped byte", flipped, base64(sig), kMinisignMismatch},
        {"one flipped byte, legacy", flipped, base64(legacy), kMinisignMismatch},
        {"trusted comment changed", data, base64(forged_comment), kMinisignMismatch},
        {"garbage", data, "this is no signature", kInvalidMinisignEncoding},
        {"base64 of garbage", data, base64("untrusted comment: x\nnothing"), kInvalidMinisignEncoding},
        {"short signature line", data, base64(short_line), kInvalidMinisignEncoding},
        {"empty", data, "", kInvalidMinisignEncoding},
    };
    auto key = parse_minisign_public_key(mine.pub_base64());
    ASSERT_TRUE(key) << key.error();
    for (const auto& c : cases) {
        // On an expected failure, a success is compared as "ok", which avoids reading error() from
        // a result that has none.
        auto r = verify_minisign(c.data, c.signature, *key);
        if (c.error.empty())
            EXPECT_TRUE(r) << c.name << ": " << r.error();
        else
            EXPECT_EQ(r ? std::string("ok") : r.error(), c.error) << c.name;
    }
}

TEST(Minisign, ReadsThePublicKeyInEachForm) {
    KeyPair mine(make_temp_dir());
    const std::string file = mine.pub_file();
    // Drops the comment line but keeps the final newline, which the parser has to accept.
    const std::string line = file.substr(file.find('\n') + 1);
    const std::string b64 = mine.pub_base64();
    // 152 characters mostly; fewer when minisign writes the key id's hex without a leading zero.
    EXPECT_EQ(b64.size() % 4, 0u);

    // The base64 form serves as the reference that the file text and the bare key line must match.
    auto reference = parse_minisign_public_key(b64);
    ASSERT_TRUE(reference);
    for (const std::string& form : {file, line}) {
        auto k = parse_minisign_public_key(form);
        ASSERT_TRUE(k) << form;
        EXPECT_EQ(k->key_id, reference->key_id);
        EXPECT_EQ(k->public_key, reference->public_key);
    }
    // The last entry keeps 40 of the key line's 56 characters. That is still whole base64 groups,
    // so it must fail for its length of 30 bytes instead of 42.
    for (const std::string& bad : {std::string(), std::string("RWQ"), base64("untrusted comment: x\n"),
                                   line.substr(0, 40)})
        EXPECT_EQ(parse_minisign_public_key(bad).error(), kInvalidMinisignEncoding) << bad;
}

} // namespace
