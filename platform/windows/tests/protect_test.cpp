/*
 * Seals a text under a user key, opens it again, and checks that a changed or empty blob is
 * refused.
 */
#include <gtest/gtest.h>

#include "vyre/platform/protect.hpp"

using namespace vyre::platform;

TEST(Protect, RoundTripAndAChangedBlobRefused) {
    const UserKey key{"vyre-music", {}};
    const std::string secret = "refresh-token \xC3\xA4 with \0 inside";
    auto sealed = protect_for_user(secret, key);
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_EQ(sealed->find("refresh-token"), std::string::npos);
    EXPECT_EQ(unprotect_for_user(*sealed, key), std::optional<std::string>(secret));
    std::string changed = *sealed;
    // Flips a single bit near the end, and that alone has to make opening fail.
    changed[changed.size() - 5] ^= 0x01;
    EXPECT_FALSE(unprotect_for_user(changed, key));
    EXPECT_FALSE(unprotect_for_user("", key));
}
