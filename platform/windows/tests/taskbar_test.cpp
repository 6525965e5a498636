/*
 * Sets taskbar progress on a bare window, on a destroyed one and on none, and turns state words
 * into states. It can see only whether the calls succeed, not what the taskbar draws.
 */
#include <gtest/gtest.h>

#include "vyre/platform/taskbar.hpp"
#include "win_text.hpp"

using namespace vyre::platform;

TEST(TaskbarProgress, EachStateOnAWindowAndNoneWithoutOne) {
    // Without a display Wine makes message-only windows only; its taskbar list takes the calls.
    HWND window = ::CreateWindowExW(0, L"STATIC", L"vyre taskbar test", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                    nullptr, ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr) << ::GetLastError();
    struct Case {
        TaskbarProgress state;
        // The 250 below lies above the full 100 and must be accepted, not answered with an error.
        unsigned percent;
    } cases[] = {{TaskbarProgress::Indeterminate, 0}, {TaskbarProgress::Normal, 38}, {TaskbarProgress::Error, 100},
                 {TaskbarProgress::Paused, 250}, {TaskbarProgress::None, 0}};
    for (const auto& c : cases) {
        auto r = set_taskbar_progress(window, c.state, c.percent);
        EXPECT_TRUE(r) << static_cast<int>(c.state) << ": " << r.error();
    }
    ::DestroyWindow(window);
    // The variable still holds the old handle value, which no longer names a window. Error 1400 is
    // the system's code for an invalid window handle.
    auto gone = set_taskbar_progress(window, TaskbarProgress::Normal, 50);
    ASSERT_FALSE(gone);
    EXPECT_NE(gone.error().find("(os error 1400)"), std::string::npos) << gone.error();
    EXPECT_FALSE(set_taskbar_progress(nullptr, TaskbarProgress::None, 0));
}

TEST(TaskbarProgress, TheFrameworkWords) {
    EXPECT_EQ(taskbar_progress_from_word("none"), TaskbarProgress::None);
    EXPECT_EQ(taskbar_progress_from_word("indeterminate"), TaskbarProgress::Indeterminate);
    EXPECT_EQ(taskbar_progress_from_word("normal"), TaskbarProgress::Normal);
    EXPECT_EQ(taskbar_progress_from_word("paused"), TaskbarProgress::Paused);
    EXPECT_EQ(taskbar_progress_from_word("error"), TaskbarProgress::Error);
    // Words must match exactly: a capital letter or an empty word gives no state.
    EXPECT_FALSE(taskbar_progress_from_word("Normal"));
    EXPECT_FALSE(taskbar_progress_from_word(""));
}
