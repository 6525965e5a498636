/*
 * Finds game controllers among Linux input event nodes and reads their current state through
 * ioctls, with no input event being read. Enumeration works from the sysfs attributes alone and
 * records which node each instance GUID belongs to; opening looks the GUID up in that record, so
 * enumerate has to run first. Opening also takes a layout of the axes, hats and buttons, and each
 * later read fills the state slots by that fixed layout. The layout and state code reaches the
 * device only through the Ioctl callable it is given, so it does not depend on a real descriptor.
 */
#include "vyre/platform/evdev.hpp"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace vyre::platform {

// Upper-case hex without braces: 36 characters and the terminating NUL, which fit the 40-byte
// buffer.
std::string guid_text(std::uint32_t data1, std::uint16_t data2, std::uint16_t data3,
                      const std::array<std::uint8_t, 8>& d) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", data1, data2, data3,
                  d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7]);
    return buf;
}

namespace evdev {

// A bit past the end of the bitmap reads as clear, so callers may test any code against a short or
// empty bitmap.
bool has_bit(const Bits& bits, unsigned n) {
    return n / 8 < bits.size() && (bits[n / 8] >> (n % 8)) & 1;
}

// Turns the hex words of a sysfs capability file into the layout has_bit expects, lowest bit
// first. The file puts the highest word first, so the words are walked backwards: "3 0" gives
// eight zero bytes and then a byte 3, which sets bits 64 and 65.
Bits parse_sysfs_bits(std::string_view text) {
    std::vector<std::uint64_t> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\n'))
            ++i;
        std::size_t j = i;
        while (j < text.size() && text[j] != ' ' && text[j] != '\n')
            ++j;
        if (j > i) {
            std::uint64_t w = 0;
            // A token that is not hex leaves w at 0 and is still stored, so the other words keep
            // their bit positions.
            std::from_chars(text.data() + i, text.data() + j, w, 16);
            words.push_back(w);
        }
        i = j;
    }
    Bits bits;
    // The last word holds bits 0..63 (a long is 64 bits on the systems this runs on).
    for (auto it = words.rbegin(); it != words.rend(); ++it)
        for (int b = 0; b < 8; ++b)
            bits.push_back(static_cast<std::uint8_t>(*it >> (8 * b)));
    return bits;
}

bool is_game_controller(const Bits& keys, const Bits& abs) {
    for (unsigned k = BTN_JOYSTICK; k < BTN_DIGI; ++k) // joystick and gamepad buttons
        if (has_bit(keys, k))
            return true;
    if (has_bit(keys, BTN_GEAR_DOWN) || has_bit(keys, BTN_GEAR_UP)) // wheel buttons
        return true;
    // Without any of those buttons, an X axis or a wheel axis is enough to count.
    return has_bit(abs, ABS_X) || has_bit(abs, ABS_WHEEL);
}

namespace {

// Asks for the codes the device supports for one event type. The size is rounded up to whole
// bytes; on failure `ok` is false.
Bits ioctl_bits(const Ioctl& io, unsigned type, unsigned count, bool& ok) {
    Bits bits((count + 7) / 8, 0);
    // The call answers the number of bytes copied on success, hence the test for not negative
    // rather than for zero.
    ok = io(EVIOCGBIT(type, bits.size()), bits.data()) >= 0;
    return bits;
}

std::optional<input_absinfo> abs_info(const Ioctl& io, int code) {
    input_absinfo info{};
    if (io(EVIOCGABS(code), &info) < 0)
        return std::nullopt;
    return info;
}

// The position in this table is the axis slot shared by the layout, the caps and the state;
// reordering it would move the axes callers see.
constexpr int kAxisCodes[8] = {ABS_X, ABS_Y, ABS_Z, ABS_RX, ABS_RY, ABS_RZ, ABS_THROTTLE, ABS_RUDDER};

// Maps a raw value onto 0..65535, clamping values outside the reported range. With a range of
// 0..255, 128 becomes 128 * 65535 / 255 = 32896. An empty or reversed range gives 0, which also
// avoids dividing by zero.
std::int32_t rescale(std::int32_t v, const AxisRange& r) {
    if (r.max <= r.min)
        return 0;
    // 64-bit arithmetic, because the span of two 32-bit limits, and its product with 65535, can
    // exceed 32 bits.
    const std::int64_t span = static_cast<std::int64_t>(r.max) - r.min;
    const std::int64_t off = std::clamp<std::int64_t>(static_cast<std::int64_t>(v) - r.min, 0, span);
    return static_cast<std::int32_t>(off * 65535 / span);
}

// -1, 0 or 1 for a hat coordinate against the middle of its range.
int hat_sign(std::int32_t v, const AxisRange& r) {
    if (r.code < 0)
        return 0;
    // Both sides are doubled so that a middle between two integers is not rounded: for 0..255 the
    // doubled middle is 255, so 127 (254) gives -1 and 128 (256) gives 1.
    const std::int64_t twice = static_cast<std::int64_t>(v) * 2;
    const std::int64_t mid2 = static_cast<std::int64_t>(r.min) + r.max;
    return twice < mid2 ? -1 : twice > mid2 ? 1 : 0;
}

} // namespace

// Records what the device has and the range of each axis. One failed bitmap query counts as having
// no such controls; only when both fail is there no layout.
std::optional<Layout> read_layout(const Ioctl& io) {
    bool keys_ok = false, abs_ok = false;
    const Bits keys = ioctl_bits(io, EV_KEY, KEY_CNT, keys_ok);
    const Bits abs = ioctl_bits(io, EV_ABS, ABS_CNT, abs_ok);
    if (!keys_ok && !abs_ok)
        return std::nullopt;
    Layout l;
    for (int i = 0; i < 8; ++i) {
        if (!has_bit(abs, kAxisCodes[i]))
            continue;
        auto info = abs_info(io, kAxisCodes[i]);
        // An axis whose range cannot be read is left out as if the device did not have it.
        if (!info)
            continue;
        l.axes[i] = {kAxisCodes[i], info->minimum, info->maximum};
        l.caps.axes[i] = true;
    }
    std::size_t hats = 0;
    for (int h = 0; h < 4; ++h) {
        std::array<AxisRange, 2> hat{};
        bool any = false;
        for (int c = 0; c < 2; ++c) {
            // The hat codes run in X, Y pairs: h = 1 and c = 1 give ABS_HAT0X + 3, which is
            // ABS_HAT1Y.
            const int code = ABS_HAT0X + 2 * h + c;
            if (!has_bit(abs, code))
                continue;
            auto info = abs_info(io, code);
            if (!info)
                continue;
            hat[c] = {code, info->minimum, info->maximum};
            any = true;
        }
        // Hats are packed without gaps, so a device with only its second hat reports it as the
        // first. One readable coordinate is enough to keep a hat.
        if (any)
            l.hats[hats++] = hat;
    }
    l.caps.povs = static_cast<std::uint32_t>(hats);
    // Button numbers are positions in this list, in ascending code order. Codes below BTN_MISC are
    // passed over, and the list stops at 128 entries.
    for (unsigned k = BTN_MISC; k < KEY_CNT && l.buttons.size() < 128; ++k)
        if (has_bit(keys, k))
            l.buttons.push_back(static_cast<int>(k));
    l.caps.buttons = static_cast<std::uint32_t>(l.buttons.size());
    return l;
}

// Fills `out` from the device's present state, using the layout taken at opening. False as soon as
// one query fails; `out` may then be partly filled and should not be used.
bool read_state(const Ioctl& io, const Layout& layout, ControllerState& out) {
    out = ControllerState{};
    Bits keys((KEY_CNT + 7) / 8, 0);
    // The key query is skipped for a device without buttons, so it cannot fail the read.
    if (!layout.buttons.empty() && io(EVIOCGKEY(keys.size()), keys.data()) < 0)
        return false;
    for (std::size_t j = 0; j < layout.buttons.size(); ++j)
        out.buttons[j] = has_bit(keys, static_cast<unsigned>(layout.buttons[j])) ? 0x80 : 0;
    for (int i = 0; i < 8; ++i) {
        const AxisRange& r = layout.axes[i];
        if (r.code < 0)
            continue;
        auto info = abs_info(io, r.code);
        if (!info)
            return false;
        out.axes[i] = rescale(info->value, r);
    }
    // Hat directions in hundredths of a degree, clockwise from up; centred is all ones.
    static constexpr std::int32_t kDirection[3][3] = {
        // x = -1, 0, 1 for y = -1 (up), 0, 1 (down)
        {31500, 0, 4500},
        {27000, -1, 9000},
        {22500, 18000, 13500},
    };
    for (std::uint32_t h = 0; h < layout.caps.povs; ++h) {
        // A coordinate the hat lacks stays 0, its centre.
        int sign[2] = {0, 0};
        for (int c = 0; c < 2; ++c) {
            const AxisRange& r = layout.hats[h][c];
            if (r.code < 0)
                continue;
            auto info = abs_info(io, r.code);
            if (!info)
                return false;
            sign[c] = hat_sign(info->value, r);
        }
        // The signs are shifted from -1..1 to 0..2, with y choosing the row and x the column:
        // right and up (x = 1, y = -1) is row 0, column 2, so 4500.
        const std::int32_t d = kDirection[sign[1] + 1][sign[0] + 1];
        out.povs[h] = d < 0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(d);
    }
    return true;
}

// Depends on the model alone, so two units of one model share it. Vendor 0x1234 and product 0x5678
// give a first group of 56781234.
std::string product_guid(std::uint16_t vendor, std::uint16_t product) {
    return guid_text((static_cast<std::uint32_t>(product) << 16) | vendor, 0, 0,
                     {0x00, 0x00, 0x50, 0x49, 0x44, 0x56, 0x49, 0x44});
}

// The same ids on the same port give the same GUID in every run, so it can be recognised again; a
// device with a different `phys` text gets another one.
std::string instance_guid(std::string_view phys, std::uint16_t bus, std::uint16_t vendor,
                          std::uint16_t product, std::uint16_t version) {
    // FNV-1a over the port and the ids, twice with different seeds for 128 bits.
    auto hash = [&](std::uint64_t h) {
        auto mix = [&](std::uint8_t b) {
            h ^= b;
            h *= 0x100000001b3ULL;
        };
        for (char c : phys)
            mix(static_cast<std::uint8_t>(c));
        for (std::uint16_t v : {bus, vendor, product, version}) {
            // Low byte first by shifting, so the result does not depend on the machine's byte
            // order.
            mix(static_cast<std::uint8_t>(v));
            mix(static_cast<std::uint8_t>(v >> 8));
        }
        return h;
    };
    const std::uint64_t a = hash(0xcbf29ce484222325ULL);
    const std::uint64_t b = hash(0x84222325cbf29ce4ULL);
    std::array<std::uint8_t, 8> d4{};
    for (int i = 0; i < 8; ++i)
        d4[i] = static_cast<std::uint8_t>(b >> (8 * i));
    return guid_text(static_cast<std::uint32_t>(a), static_cast<std::uint16_t>(a >> 32),
                     static_cast<std::uint16_t>(a >> 48), d4);
}

} // namespace evdev

namespace {

namespace fs = std::filesystem;

// The file's text without its trailing line ends; a file that cannot be opened gives an empty
// text, which the callers take as no bits, no name or id 0.
std::string read_small(const fs::path& p) {
    std::ifstream in(p);
    std::ostringstream s;
    s << in.rdbuf();
    std::string t = s.str();
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r'))
        t.pop_back();
    return t;
}

// Text that does not start with a hex number gives 0.
std::uint16_t read_hex16(const fs::path& p) {
    const std::string t = read_small(p);
    unsigned v = 0;
    std::from_chars(t.data(), t.data() + t.size(), v, 16);
    return static_cast<std::uint16_t>(v);
}

// Owns the descriptor from construction on and closes it when destroyed.
class EvdevDevice final : public ControllerDevice {
public:
    EvdevDevice(int fd, evdev::Layout layout) : fd_(fd), layout_(std::move(layout)) {}
    ~EvdevDevice() override { ::close(fd_); }
    ControllerCaps caps() override { return layout_.caps; }
    bool acquire() override {
        input_id id{};
        // Nothing is grabbed: asking for the ids only tests that the device still answers, which
        // is why unacquire has nothing to undo.
        return ::ioctl(fd_, EVIOCGID, &id) >= 0;
    }
    void unacquire() override {}
    bool read(ControllerState& out) override {
        return evdev::read_state([this](unsigned long req, void* arg) { return ::ioctl(fd_, req, arg); },
                                 layout_, out);
    }

private:
    int fd_;
    evdev::Layout layout_;
};

class EvdevBackend final : public ControllerBackend {
public:
    EvdevBackend(fs::path dev, fs::path sys) : dev_(std::move(dev)), sys_(std::move(sys)) {}

    // Rebuilds both the list and paths_, so a GUID from an earlier call opens only if its device
    // is found again. A sysfs folder that cannot be read gives an empty list.
    std::vector<ControllerInstance> enumerate() override {
        std::vector<std::pair<unsigned, std::string>> nodes;
        std::error_code ec;
        for (fs::directory_iterator it(sys_, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const std::string name = it->path().filename().string();
            unsigned n = 0;
            if (!name.starts_with("event"))
                continue;
            auto [p, e] = std::from_chars(name.data() + 5, name.data() + name.size(), n);
            // The rest of the name must be a number to its last character: "event3" passes,
            // "event" and "event3x" do not.
            if (e != std::errc() || p != name.data() + name.size())
                continue;
            nodes.emplace_back(n, name);
        }
        // Sorted by number, so event2 comes before event10, and the order does not depend on how
        // the folder is listed.
        std::sort(nodes.begin(), nodes.end());
        std::vector<ControllerInstance> out;
        paths_.clear();
        for (const auto& [n, name] : nodes) {
            const fs::path dev = sys_ / name / "device";
            const auto keys = evdev::parse_sysfs_bits(read_small(dev / "capabilities" / "key"));
            const auto abs = evdev::parse_sysfs_bits(read_small(dev / "capabilities" / "abs"));
            if (!evdev::is_game_controller(keys, abs))
                continue;
            const std::string devname = read_small(dev / "name");
            std::string phys = read_small(dev / "phys");
            if (phys.empty())
                phys = name; // a virtual device: its node stands for the port
            const auto bus = read_hex16(dev / "id" / "bustype");
            const auto vendor = read_hex16(dev / "id" / "vendor");
            const auto product = read_hex16(dev / "id" / "product");
            const auto version = read_hex16(dev / "id" / "version");
            ControllerInstance inst{evdev::instance_guid(phys, bus, vendor, product, version),
                                    evdev::product_guid(vendor, product), devname, devname};
            paths_.emplace_back(inst.instance_guid, dev_ / name);
            out.push_back(std::move(inst));
        }
        return out;
    }

    // Null when the GUID was not in the last enumeration, the node cannot be opened or no layout
    // can be read. A listed device may still fail here, since enumeration does not open the nodes.
    std::unique_ptr<ControllerDevice> open(const ControllerInstance& instance) override {
        auto it = std::find_if(paths_.begin(), paths_.end(),
                               [&](auto& p) { return p.first == instance.instance_guid; });
        if (it == paths_.end())
            return nullptr;
        // Reading access is enough for the state queries, and O_CLOEXEC keeps the descriptor out
        // of programs started later.
        const int fd = ::open(it->second.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return nullptr;
        auto layout =
            evdev::read_layout([fd](unsigned long req, void* arg) { return ::ioctl(fd, req, arg); });
        if (!layout) {
            ::close(fd);
            return nullptr;
        }
        return std::make_unique<EvdevDevice>(fd, std::move(*layout));
    }

private:
    fs::path dev_, sys_;
    // Instance GUID and device node of each controller found by the last enumerate.
    std::vector<std::pair<std::string, fs::path>> paths_;
};

} // namespace

// The folders are copied into the factory, and each call of it makes a separate backend with its
// own record of nodes.
ControllerBackendFactory evdev_controllers(fs::path dev_input, fs::path sys_class_input) {
    return [dev_input, sys_class_input]() -> ControllerBackendResult {
        return std::make_unique<EvdevBackend>(dev_input, sys_class_input);
    };
}

ControllerBackendFactory evdev_controllers() {
    return evdev_controllers("/dev/input", "/sys/class/input");
}

} // namespace vyre::platform
