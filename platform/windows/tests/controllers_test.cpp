#include <gtest/gtest.h>

#include "vyre/platform/directinput.hpp"
#include "win_dinput.hpp"

using namespace vyre::platform;

// No controller is attached where the tests run: DirectInput starts and lists none, and an
// instance it never listed cannot be opened.
TEST(DirectInput, StartsAndListsNoDevices) {
    auto backend = directinput_controllers()();
    ASSERT_TRUE(backend) << backend.error();
    EXPECT_TRUE((*backend)->enumerate().empty());
    // The system keyboard's instance, which DirectInput itself would open, and one nobody has.
    ControllerInstance unknown{"6F1D2B61-D5A0-11CF-BFC7-444553540000", "", "wheel", "wheel"};
    EXPECT_EQ((*backend)->open(unknown), nullptr);
    unknown.instance_guid = "3A1F08C2-5B7E-4D21-9C0A-7E5D2B8F6A11";
    EXPECT_EQ((*backend)->open(unknown), nullptr);
    unknown.instance_guid = "not a guid";
    EXPECT_EQ((*backend)->open(unknown), nullptr);
}

TEST(DirectInput, GuidTextRoundTrip) {
    const GUID g{0x0EB04F80, 0x046D, 0x0000, {0x00, 0x00, 0x50, 0x49, 0x44, 0x56, 0x49, 0x44}};
    EXPECT_EQ(win::guid_text(g), "0EB04F80-046D-0000-0000-504944564944");
    auto back = win::parse_guid("0eb04f80-046d-0000-0000-504944564944");
    ASSERT_TRUE(back);
    EXPECT_TRUE(IsEqualGUID(*back, g));
    for (const char* bad : {"", "{0EB04F80-046D-0000-0000-504944564944}", "0EB04F80-046D-0000-0000-50494456494",
                            "0EB04F80-046D-0000-0000-50494456494G", "0EB04F80+046D-0000-0000-504944564944"})
        EXPECT_FALSE(win::parse_guid(bad)) << bad;
}

TEST(DirectInput, StateInTheSharedLayout) {
    DIJOYSTATE2 s{};
    s.lX = 0;
    s.lY = 65535;
    s.lRz = 32768;
    s.rglSlider[0] = 100;
    s.rglSlider[1] = 200;
    s.rgdwPOV[0] = 9000;
    s.rgdwPOV[1] = 0xFFFFFFFF;
    s.rgdwPOV[2] = 0x0000FFFF; // centred as some drivers say it
    s.rgdwPOV[3] = 0;          // up
    s.rgbButtons[0] = 0x80;
    s.rgbButtons[1] = 0x7F; // not pressed
    s.rgbButtons[127] = 0xFF;
    const ControllerState st = win::controller_state(s);
    EXPECT_EQ(st.axes, (std::array<std::int32_t, 8>{0, 65535, 0, 0, 0, 32768, 100, 200}));
    EXPECT_EQ(st.povs, (std::array<std::uint32_t, 4>{9000, 0xFFFFFFFF, 0xFFFFFFFF, 0}));
    EXPECT_EQ(st.buttons[0], 0x80);
    EXPECT_EQ(st.buttons[1], 0);
    EXPECT_EQ(st.buttons[127], 0x80);
}
