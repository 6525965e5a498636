/*
 * Publishes named shared memory as an owner and opens it as a reader would. The fixture puts the
 * process id into the name prefix, so test runs side by side do not see each other's pages.
 */
#include "vyre/platform/shared_memory.hpp"

#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

namespace vyre::platform {
namespace {

class SharedMemory : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string prefix = "vyreplat" + std::to_string(::getpid()) + "_";
        ::setenv("VYRE_SHM_PREFIX", prefix.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("VYRE_SHM_PREFIX"); }
};

TEST_F(SharedMemory, OpensWhatAnotherProgramPublishes) {
    auto owner = testing::create_shared_memory("page", 16);
    ASSERT_TRUE(owner);
    owner->write<std::int32_t>(4, 1234);
    // A view may be smaller than the page: 8 of its 16 bytes.
    auto view = open_shared_memory("page", 8);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->size(), 8u);
    EXPECT_EQ(view->read<std::int32_t>(4), 1234);
    owner->write<std::int32_t>(4, -7); // seen live, without reopening
    EXPECT_EQ(view->read<std::int32_t>(4), -7);
    // Four bytes from offset 6 would end at 10, beyond the view's 8, so the read gives 0 although
    // the page itself goes on to 16.
    EXPECT_EQ(view->read<std::int32_t>(6), 0); // past the view's end
    EXPECT_TRUE(open_shared_memory("page", 16));
}

TEST_F(SharedMemory, MissingShortOrOtherPrefixIsNoPage) {
    auto owner = testing::create_shared_memory("short", 4);
    ASSERT_TRUE(owner);
    EXPECT_FALSE(open_shared_memory("short", 8)); // reading past its end would crash
    EXPECT_FALSE(open_shared_memory("missing", 8));
    EXPECT_FALSE(open_shared_memory("short", 0));
    ::setenv("VYRE_SHM_PREFIX", "someoneelse_", 1);
    // The size fits this time; only the changed prefix makes the name differ from the owner's.
    EXPECT_FALSE(open_shared_memory("short", 4));
    EXPECT_EQ(shared_memory_object_name("acpmf_graphics"), "/someoneelse_acpmf_graphics");
    ::unsetenv("VYRE_SHM_PREFIX");
    EXPECT_EQ(shared_memory_object_name("acpmf_graphics"), "/acpmf_graphics");
}

TEST_F(SharedMemory, TheOwnerRemovesItsName) {
    { auto owner = testing::create_shared_memory("gone", 8); }
    // The owner was destroyed at the end of the inner block, which takes the name away with it.
    EXPECT_FALSE(open_shared_memory("gone", 8));
}

} // namespace
} // namespace vyre::platform
