/*
 * Checks how evdev devices become controller layouts, states, GUIDs and an enumeration list,
 * mostly without hardware. A Recorded table plays the kernel: its setters store the bytes that
 * answer an ioctl request, and the function from io() copies them out, so read_layout and
 * read_state run on known input. read_state takes the layout that read_layout made, because the
 * layout fixes which key code each button slot stands for. Enumeration runs over a folder tree
 * shaped like sysfs. The final test drives the real backend with a uinput joystick and skips
 * itself where /dev/uinput can't be opened.
 */
#include "vyre/platform/evdev.hpp"

#include <fcntl.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "vyre/testing/eventually.hpp"
#include "vyre/testing/temp_home.hpp"

namespace vp = vyre::platform;
namespace ev = vyre::platform::evdev;
namespace fs = std::filesystem;

namespace {

// A device as a table of recorded ioctl answers: the bytes each request fills in.
struct Recorded {
    // The key is the whole request number, which for the bit and key queries also encodes the
    // buffer length. A lookup therefore succeeds only when the reader asks with exactly the length
    // recorded here.
    std::map<unsigned long, std::string> answers;
    // While set, every request fails with -1, just as a request without a recorded answer does.
    bool unplugged = false;

    // The bit count is rounded up to whole bytes, and bit n lands in byte n / 8 at position n % 8.
    // BTN_TRIGGER is 288, so it sets bit 0 of byte 36. Each number in the set must be below count,
    // or the index runs past the string.
    void bits(unsigned type, unsigned count, std::initializer_list<unsigned> set) {
        std::string b((count + 7) / 8, '\0');
        for (unsigned n : set)
            b[n / 8] = static_cast<char>(b[n / 8] | (1 << (n % 8)));
        answers[EVIOCGBIT(type, b.size())] = b;
    }
    void keys_down(std::initializer_list<unsigned> set) {
        std::string b((KEY_CNT + 7) / 8, '\0');
        for (unsigned n : set)
            b[n / 8] = static_cast<char>(b[n / 8] | (1 << (n % 8)));
        answers[EVIOCGKEY(b.size())] = b;
    }
    void abs(int code, int value, int min, int max) {
        input_absinfo info{};
        info.value = value;
        info.minimum = min;
        info.maximum = max;
        // The struct is kept as raw bytes so that io() can copy it straight back into the caller's
        // input_absinfo. A second call for the same axis replaces the first, which the hat loop
        // below relies on.
        answers[EVIOCGABS(code)] = std::string(reinterpret_cast<const char*>(&info), sizeof info);
    }
    // The returned function holds a pointer to this table, so the table must outlive it, and later
    // changes to answers or unplugged show up in it at once.
    ev::Ioctl io() {
        return [this](unsigned long req, void* arg) {
            auto it = answers.find(req);
            if (unplugged || it == answers.end())
                return -1;
            std::memcpy(arg, it->second.data(), it->second.size());
            return 0;
        };
    }
};

// A wheel as it reports itself: steering on X, pedals on Y, Z and Rz, a throttle slider, one hat,
// paddles as joystick buttons and a few trigger-happy buttons.
Recorded wheel() {
    Recorded r;
    r.bits(EV_KEY, KEY_CNT, {BTN_TRIGGER, BTN_THUMB, BTN_BASE6, BTN_TRIGGER_HAPPY1, BTN_TRIGGER_HAPPY3});
    // ABS_MISC is announced but has no recorded range or value; the expected layout gives it no
    // axis.
    r.bits(EV_ABS, ABS_CNT, {ABS_X, ABS_Y, ABS_Z, ABS_RZ, ABS_THROTTLE, ABS_HAT0X, ABS_HAT0Y, ABS_MISC});
    r.abs(ABS_X, 0, -32768, 32767);
    r.abs(ABS_Y, 255, 0, 255);
    r.abs(ABS_Z, 0, 0, 255);
    r.abs(ABS_RZ, 512, 0, 1023);
    r.abs(ABS_THROTTLE, 300, 0, 100); // beyond its range: clamped
    r.abs(ABS_HAT0X, 1, -1, 1);
    r.abs(ABS_HAT0Y, 0, -1, 1);
    r.keys_down({BTN_THUMB, BTN_TRIGGER_HAPPY3});
    return r;
}

} // namespace

TEST(Evdev, LayoutAndStateFromRecordedIoctls) {
    Recorded r = wheel();
    auto layout = ev::read_layout(r.io());
    ASSERT_TRUE(layout);
    // X, Y and Z take slots 0 to 2, Rz takes slot 5 and the throttle slot 6. The slots of axes the
    // wheel lacks stay false instead of closing up.
    EXPECT_EQ(layout->caps.axes, (std::array<bool, 8>{true, true, true, false, false, true, true, false}));
    EXPECT_EQ(layout->caps.povs, 1u);
    EXPECT_EQ(layout->caps.buttons, 5u);
    // Buttons are numbered by their place in this list, in ascending code order. That is why
    // BTN_THUMB is read below as button 1 and BTN_TRIGGER_HAPPY3 as button 4.
    EXPECT_EQ(layout->buttons,
              (std::vector<int>{BTN_TRIGGER, BTN_THUMB, BTN_BASE6, BTN_TRIGGER_HAPPY1, BTN_TRIGGER_HAPPY3}));

    vp::ControllerState s;
    ASSERT_TRUE(ev::read_state(r.io(), *layout, s));
    EXPECT_EQ(s.axes[0], 32768); // 0 in -32768..32767: the centre, as a centred wheel reads
    EXPECT_EQ(s.axes[1], 65535);
    EXPECT_EQ(s.axes[2], 0);
    EXPECT_EQ(s.axes[3], 0); // absent
    // Axes are scaled to 0..65535 with integer division: 512 * 65535 / 1023 gives 32799, the
    // fraction dropped.
    EXPECT_EQ(s.axes[5], 512 * 65535 / 1023);
    // The recorded 300 is cut to the maximum of 100 before scaling, so it reads as full travel and
    // not as three times that.
    EXPECT_EQ(s.axes[6], 65535);
    EXPECT_EQ(s.povs[0], 9000u);
    EXPECT_EQ(s.povs[1], 0u); // not a hat of this device
    EXPECT_EQ(s.buttons[0], 0);
    EXPECT_EQ(s.buttons[1], 0x80);
    EXPECT_EQ(s.buttons[4], 0x80);

    // Hat directions, clockwise from up in hundredths of a degree; centred is all ones.
    const std::tuple<int, int, std::uint32_t> hats[] = {
        {0, 0, 0xFFFFFFFFu}, {0, -1, 0},     {1, -1, 4500},  {1, 1, 13500},
        {0, 1, 18000},       {-1, 1, 22500}, {-1, 0, 27000}, {-1, -1, 31500},
    };
    // Only the two hat answers change between rounds, so the one layout is reused. Y is -1 for up:
    // x = 1 with y = -1 is up and right, 4500, while x = -1 with y = 0 is left, 27000.
    for (auto [x, y, want] : hats) {
        r.abs(ABS_HAT0X, x, -1, 1);
        r.abs(ABS_HAT0Y, y, -1, 1);
        ASSERT_TRUE(ev::read_state(r.io(), *layout, s));
        EXPECT_EQ(s.povs[0], want) << x << "," << y;
    }
    r.unplugged = true;
    EXPECT_FALSE(ev::read_state(r.io(), *layout, s));
    EXPECT_FALSE(ev::read_layout(r.io()));
}

TEST(Evdev, ButtonsAreCappedAtOneHundredTwentyEight) {
    Recorded r;
    // Every bit is on, giving 768 key codes. The list must still stop at 128 and begin at
    // BTN_MISC, so ordinary keyboard keys below that code take no button slots.
    std::string b((KEY_CNT + 7) / 8, '\xFF');
    r.answers[EVIOCGBIT(EV_KEY, b.size())] = b;
    // An empty set is still a recorded answer: the axis query succeeds and reports no axes, where
    // an unrecorded one would fail.
    r.bits(EV_ABS, ABS_CNT, {});
    auto layout = ev::read_layout(r.io());
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->caps.buttons, 128u);
    EXPECT_EQ(layout->buttons.front(), BTN_MISC);
}

// The first argument holds key bits, the second axis bits. One gamepad, joystick or wheel button
// is enough, and so is one steering or stick axis, but keyboard keys, a mouse button and a volume
// axis together are not.
TEST(Evdev, WhatCountsAsAGameController) {
    auto bits = [](std::initializer_list<unsigned> set) {
        ev::Bits b((KEY_CNT + 7) / 8, 0);
        for (unsigned n : set)
            b[n / 8] |= static_cast<std::uint8_t>(1 << (n % 8));
        return b;
    };
    EXPECT_TRUE(ev::is_game_controller(bits({BTN_SOUTH}), {}));
    EXPECT_TRUE(ev::is_game_controller(bits({BTN_TRIGGER}), {}));
    EXPECT_TRUE(ev::is_game_controller(bits({BTN_GEAR_UP}), {}));
    EXPECT_TRUE(ev::is_game_controller({}, bits({ABS_WHEEL})));
    EXPECT_TRUE(ev::is_game_controller({}, bits({ABS_X})));
    EXPECT_FALSE(ev::is_game_controller(bits({KEY_A, KEY_ENTER, BTN_LEFT}), bits({ABS_VOLUME})));
    // The kernel's sysfs form: 64-bit words, the most significant first.
    const ev::Bits parsed = ev::parse_sysfs_bits("ffff0000 0 0 0 0\n");
    // The text has five words, so the leftmost is word 4 and starts at bit 256. Its ffff0000 sets
    // bits 16 to 31 of that word, which are 272 to 287 overall; the rightmost word holds bit 0 and
    // is zero.
    EXPECT_TRUE(ev::has_bit(parsed, 4 * 64 + 16));
    EXPECT_FALSE(ev::has_bit(parsed, 0));
    EXPECT_TRUE(ev::has_bit(ev::parse_sysfs_bits("3\n"), ABS_Y));
}

TEST(Evdev, Guids) {
    // The product id fills the upper half of the first group and the vendor id the lower half.
    EXPECT_EQ(ev::product_guid(0x046D, 0xC24F), "C24F046D-0000-0000-0000-504944564944");
    EXPECT_EQ(vp::guid_text(0xABCD, 1, 2, {}).substr(0, 9), "0000ABCD-");
    // The same inputs must give the same text each time, while a different port path alone must
    // change it, so two identical wheels on two ports stay distinct.
    const auto a = ev::instance_guid("usb-0000:00:14.0-1/input0", 3, 0x046D, 0xC24F, 0x111);
    EXPECT_EQ(a, ev::instance_guid("usb-0000:00:14.0-1/input0", 3, 0x046D, 0xC24F, 0x111));
    EXPECT_NE(a, ev::instance_guid("usb-0000:00:14.0-2/input0", 3, 0x046D, 0xC24F, 0x111));
    EXPECT_EQ(a.size(), 36u);
}

TEST(Evdev, EnumerationInEventNumberOrderOfControllersOnly) {
    const fs::path base = vyre::testing::make_temp_dir("evdev");
    auto node = [&](const std::string& name, const std::string& devname, const std::string& keys,
                    const std::string& abs) {
        const fs::path d = base / "sys" / name / "device";
        vyre::testing::write_text(d / "name", devname + "\n");
        vyre::testing::write_text(d / "phys", "usb-1/" + name + "\n");
        vyre::testing::write_text(d / "capabilities" / "key", keys + "\n");
        vyre::testing::write_text(d / "capabilities" / "abs", abs + "\n");
        vyre::testing::write_text(d / "id" / "bustype", "0003\n");
        vyre::testing::write_text(d / "id" / "vendor", "046d\n");
        vyre::testing::write_text(d / "id" / "product", "c24f\n");
        vyre::testing::write_text(d / "id" / "version", "0111\n");
    };
    // event10 is made first and would also sort before event2 as text, so the expected order holds
    // only if the numbers are compared. It has no keys; its axis mask 7 means X, Y and Z.
    node("event10", "Pedals", "0", "7");
    // ffff00000000 in word 4 sets bits 32 to 47, key codes 288 to 303, which begin at BTN_TRIGGER.
    node("event2", "Wheel", "ffff00000000 0 0 0 0", "3");
    // Key codes 1 to 63 and no axes: a keyboard, which must not be listed.
    node("event3", "Keyboard", "fffffffffffffffe", "0");
    fs::create_directories(base / "sys" / "mouse0");
    // The first call binds the two folders and the second makes the backend. The dev folder is
    // never created, so opening a listed device has to fail.
    auto backend = vp::evdev_controllers(base / "dev", base / "sys")();
    ASSERT_TRUE(backend);
    const auto list = (*backend)->enumerate();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "Wheel");
    EXPECT_EQ(list[1].name, "Pedals");
    EXPECT_EQ(list[0].product_guid, "C24F046D-0000-0000-0000-504944564944");
    EXPECT_NE(list[0].instance_guid, list[1].instance_guid);
    // No device node to open: counted as a device that could not be opened.
    EXPECT_EQ((*backend)->open(list[0]), nullptr);
}

// A joystick made through uinput, found and read through the real backend.
TEST(Evdev, UinputJoystick) {
    const int fd = ::open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        GTEST_SKIP() << "/dev/uinput is not available here";
    // Event types, keys and axes have to be enabled before UI_DEV_CREATE, since the device is
    // created with what was enabled up to then.
    ioctl(fd, UI_SET_EVBIT, EV_KEY);
    ioctl(fd, UI_SET_EVBIT, EV_ABS);
    ioctl(fd, UI_SET_KEYBIT, BTN_TRIGGER);
    ioctl(fd, UI_SET_KEYBIT, BTN_THUMB);
    ioctl(fd, UI_SET_ABSBIT, ABS_X);
    ioctl(fd, UI_SET_ABSBIT, ABS_HAT0X);
    ioctl(fd, UI_SET_ABSBIT, ABS_HAT0Y);
    uinput_user_dev dev{};
    // The process id makes the name unique among devices present at the same time; the search
    // below finds the joystick by this name.
    std::snprintf(dev.name, sizeof dev.name, "vyre test joystick %d", static_cast<int>(::getpid()));
    dev.id.bustype = BUS_VIRTUAL;
    dev.id.vendor = 0x1234;
    dev.id.product = 0x5678;
    dev.absmin[ABS_X] = 0;
    dev.absmax[ABS_X] = 1000;
    dev.absmin[ABS_HAT0X] = dev.absmin[ABS_HAT0Y] = -1;
    dev.absmax[ABS_HAT0X] = dev.absmax[ABS_HAT0Y] = 1;
    ASSERT_EQ(::write(fd, &dev, sizeof dev), static_cast<ssize_t>(sizeof dev));
    ASSERT_EQ(ioctl(fd, UI_DEV_CREATE), 0);
    auto emit = [&](int type, int code, int value) {
        input_event e{};
        e.type = static_cast<__u16>(type);
        e.code = static_cast<__u16>(code);
        e.value = value;
        (void)::write(fd, &e, sizeof e);
    };
    // The events set the device's state at once; its device node may come a moment later.
    emit(EV_ABS, ABS_X, 500);
    emit(EV_ABS, ABS_HAT0X, 1);
    emit(EV_KEY, BTN_THUMB, 1);
    emit(EV_SYN, SYN_REPORT, 0);

    auto backend = vp::evdev_controllers()();
    ASSERT_TRUE(backend);
    std::vector<vp::ControllerInstance> list;
    auto it = list.end();
    ASSERT_TRUE(vyre::testing::eventually([&] {
        // Each retry assigns a new list, which invalidates the iterator from the round before, so
        // both are renewed together.
        list = (*backend)->enumerate();
        it = std::find_if(list.begin(), list.end(), [&](auto& i) { return i.name == dev.name; });
        return it != list.end();
    }));
    EXPECT_EQ(it->product_guid, "56781234-0000-0000-0000-504944564944");
    auto device = (*backend)->open(*it);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->caps().buttons, 2u);
    EXPECT_EQ(device->caps().povs, 1u);
    EXPECT_TRUE(device->acquire());
    vp::ControllerState s;
    ASSERT_TRUE(device->read(s));
    // 500 * 65535 / 1000 is 32767.5, which integer division cuts to 32767.
    EXPECT_EQ(s.axes[0], 500 * 65535 / 1000);
    EXPECT_EQ(s.povs[0], 9000u);
    EXPECT_EQ(s.buttons[1], 0x80);
    ioctl(fd, UI_DEV_DESTROY);
    ::close(fd);
}
