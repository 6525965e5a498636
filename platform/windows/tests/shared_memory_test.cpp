/*
 * Checks named shared memory from both sides: an owner creates a mapping and writes into it, and a
 * view opened by the same name reads it. The fixture puts the process id into the name prefix, so
 * mappings of other running programs cannot meet those of the test.
 */
#include <gtest/gtest.h>

#include "vyre/platform/shared_memory.hpp"
#include "win_text.hpp"

using namespace vyre::platform;

namespace {
class SharedMemoryWin : public ::testing::Test {
protected:
    // Has to run before a mapping is made or opened, since the object name is built from this
    // variable.
    void SetUp() override {
        const std::wstring prefix = L"vyreplat" + std::to_wstring(::GetCurrentProcessId()) + L"_";
        ::SetEnvironmentVariableW(L"VYRE_SHM_PREFIX", prefix.c_str());
    }
    void TearDown() override {
        ::SetEnvironmentVariableW(L"VYRE_SHM_PREFIX", nullptr);
    }
};
} // namespace

TEST_F(SharedMemoryWin, AMappingIsReadBackLive) {
    auto owner = vyre::platform::testing::create_shared_memory("acpmf_physics", 800);
    ASSERT_TRUE(owner);
    owner->write<std::int32_t>(4, 1234);
    // 796 + 4 is 800, so this is the last float that fits.
    owner->write<float>(796, 2.5f);
    auto view = open_shared_memory("acpmf_physics", 800);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->size(), 800u);
    EXPECT_EQ(view->read<std::int32_t>(4), 1234);
    EXPECT_EQ(view->read<float>(796), 2.5f);
    owner->write<std::int32_t>(4, -7); // seen without reopening
    EXPECT_EQ(view->read<std::int32_t>(4), -7);
    // Four bytes from 798 would reach 802 in a view of 800, so the read gives 0.
    EXPECT_EQ(view->read<std::int32_t>(798), 0); // past the view's end
    // A second owner of the same name cannot take it over.
    EXPECT_FALSE(vyre::platform::testing::create_shared_memory("acpmf_physics", 800));
    EXPECT_EQ(shared_memory_object_name("acpmf_graphics"),
              "Local\\vyreplat" + std::to_string(::GetCurrentProcessId()) + "_acpmf_graphics");
}

TEST_F(SharedMemoryWin, SmallerMissingOrGoneIsNoPage) {
    // Sizes are known in whole pages: a one-page mapping is refused for one byte more.
    auto owner = vyre::platform::testing::create_shared_memory("short", 4096);
    ASSERT_TRUE(owner);
    EXPECT_TRUE(open_shared_memory("short", 4096));
    EXPECT_FALSE(open_shared_memory("short", 4097));
    EXPECT_FALSE(open_shared_memory("short", 1 << 20));
    EXPECT_FALSE(open_shared_memory("short", 0));
    EXPECT_FALSE(open_shared_memory("missing", 8));
    { auto gone = vyre::platform::testing::create_shared_memory("gone", 64); }
    // Windows drops a mapping with its last handle, and the owner's went at the end of the block
    // above.
    EXPECT_FALSE(open_shared_memory("gone", 8));
    EXPECT_FALSE(vyre::platform::testing::create_shared_memory("empty", 0));
}
