/*
 * Turns controls.ini into the Controls model and supplies the value parsing that the writer uses
 * to compare stored text with new values. controls_from_ini first collects the file's numbered
 * controllers, then reads steering, pedals, buttons and shifter, resolving each section's JOY
 * number through that list and the connected devices. Absent or unreadable values become defaults,
 * so even a file that cannot be read gives a complete record. The handbrake is reconciled last,
 * once pedals and buttons are both filled in.
 */
#include "ac/core/controls/reader.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <tuple>

#include "ac/core/text.hpp"
#include "file_values.hpp"

namespace ac::core::controls {

namespace {

// Each id is also the name of the action's INI section, and the order here is the order of
// Controls::buttons. The array size must follow the list: with too large a size the array would
// end in empty ids without a compile error.
constexpr std::array<std::string_view, 40> kActions{
    "GEARUP",
    "GEARDN",
    "HANDBRAKE",
    "GLANCELEFT",
    "GLANCERIGHT",
    "GLANCEBACK",
    "ACTION_CHANGE_CAMERA",
    "ACTION_HORN",
    "ACTION_HEADLIGHTS",
    "ACTION_HEADLIGHTS_FLASH",
    "KERS",
    "DRS",
    "BALANCEUP",
    "BALANCEDN",
    "TCUP",
    "TCDN",
    "ABSUP",
    "ABSDN",
    "TURBOUP",
    "TURBODN",
    "ENGINE_BRAKE_UP",
    "ENGINE_BRAKE_DN",
    "__CM_TO_PITS",
    "__CM_RESET_SESSION",
    "__CM_PAUSE",
    "vyre.assist/Handbrake",
    "vyre.assist/Gear 1",
    "vyre.assist/Gear 2",
    "vyre.assist/Gear 3",
    "vyre.assist/Gear 4",
    "vyre.assist/Gear 5",
    "vyre.assist/Gear 6",
    "vyre.assist/Gear 7",
    "vyre.assist/Reverse",
    "vyre.assist/Neutral",
    "vyre.music/Play or pause",
    "vyre.music/Next track",
    "vyre.music/Previous track",
    "vyre.music/Volume up",
    "vyre.music/Volume down",
};

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Splits an optional leading sign off; true when it was '-'.
bool take_sign(std::string_view& s) {
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        bool neg = s[0] == '-';
        s.remove_prefix(1);
        return neg;
    }
    return false;
}

// Signed 64-bit integer of `digits` in `base` with an optional sign, none on overflow.
std::optional<std::int64_t> parse_i64(std::string_view s, int base) {
    bool neg = take_sign(s);
    if (s.empty())
        return std::nullopt;
    // Checks each character first, so a second sign or a stray letter is refused before the
    // conversion.
    for (char c : s) {
        const bool ok =
            base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : (c >= '0' && c <= '9');
        if (!ok)
            return std::nullopt;
    }
    // Read as unsigned because the magnitude of the smallest value, 2^63, does not fit a signed
    // 64-bit integer.
    std::uint64_t mag = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), mag, base);
    if (ec != std::errc() || p != s.data() + s.size())
        return std::nullopt;
    constexpr std::uint64_t kMaxPos = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (neg) {
        if (mag > kMaxPos + 1)
            return std::nullopt;
        // Negating 2^63 as a signed value would overflow, so the minimum is returned directly.
        return mag == kMaxPos + 1 ? std::numeric_limits<std::int64_t>::min()
                                  : -static_cast<std::int64_t>(mag);
    }
    if (mag > kMaxPos)
        return std::nullopt;
    return static_cast<std::int64_t>(mag);
}

bool iequal(std::string_view a, std::string_view b) {
    return equal_ignoring_ascii_case(a, b);
}

// Steering lock, percent values: round half away from zero, nan and negatives count as 0.
std::uint32_t rounded_clamped(double v, double lo, double hi) {
    // std::clamp would let nan through, and converting nan to an integer is undefined. The result
    // is the lower limit, so a nan lock would be 40, not 0.
    if (std::isnan(v))
        return static_cast<std::uint32_t>(lo);
    double r = std::round(v);
    return static_cast<std::uint32_t>(std::clamp(r, lo, hi));
}

// A null section, a missing key and unreadable text all give none, so callers can chain a fallback
// without telling them apart.
std::optional<double> number_of(const IniSection* s, std::string_view key) {
    if (s == nullptr)
        return std::nullopt;
    const std::string* v = s->find(key);
    return v ? parse_ini_number(*v) : std::nullopt;
}

std::optional<AxisBinding> axis_binding(const IniSection& s, const std::vector<ListedController>& listed,
                                        const std::vector<DeviceRef>& connected) {
    auto axle = ini_get_int(s, "AXLE");
    // The -1 that the writer stores for an unbound axis fails this range test and reads as no
    // binding.
    if (!axle || *axle < 0 || *axle > 7)
        return std::nullopt;
    auto dev = resolve_device(s, listed, connected);
    if (!dev)
        return std::nullopt;
    return AxisBinding{std::move(*dev), static_cast<std::uint8_t>(*axle)};
}

// "+"? digits, as an 8-bit value.
std::optional<std::uint8_t> parse_u8(std::string_view s) {
    if (!s.empty() && s[0] == '+')
        s.remove_prefix(1);
    if (!all_digits(s))
        return std::nullopt;
    unsigned v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // A number too long for unsigned is refused here together with values over 255.
    if (ec != std::errc() || v > 255)
        return std::nullopt;
    return static_cast<std::uint8_t>(v);
}

} // namespace

std::filesystem::path controls_ini_path(const std::filesystem::path& docs) {
    return docs / "cfg" / "controls.ini";
}

std::span<const std::string_view> action_ids() {
    return kActions;
}

// Accepts an optional sign and decimal digits inside white space. "12.0" and "0x10" give none, and
// so does a value outside 32 bits, which is never wrapped.
std::optional<std::int32_t> parse_ini_int(std::string_view text) {
    text = trim_ws(text);
    std::string_view digits = text;
    take_sign(digits);
    if (!all_digits(digits))
        return std::nullopt;
    auto v = parse_i64(text, 10);
    if (!v || *v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(*v);
}

// Takes the sign off, checks the grammar by hand and leaves the conversion to from_chars, which
// does not depend on the locale. "5." and ".5" are numbers; ".", "1e" and "+-5" are not. A
// well-formed number out of double's range becomes infinity or zero instead of none.
std::optional<double> parse_ini_number(std::string_view text) {
    text = trim_ws(text);
    std::string_view s = text;
    const bool neg = take_sign(s);
    // The digit scan below would refuse these words. Callers that need a finite number have to
    // test for it, as stored_gamma does.
    if (iequal(s, "inf") || iequal(s, "infinity"))
        return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (iequal(s, "nan"))
        return std::numeric_limits<double>::quiet_NaN();
    // digits [. digits] | . digits, then an optional exponent.
    std::size_t i = 0;
    std::size_t int_digits = 0, frac_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        ++i, ++int_digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i, ++frac_digits;
    }
    if (int_digits + frac_digits == 0)
        return std::nullopt;
    const std::size_t mantissa_end = i;
    long long exp10 = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        std::string_view e = s.substr(i);
        bool eneg = take_sign(e);
        if (!all_digits(e))
            return std::nullopt;
        // Exponents beyond any double's range only need to be known as huge.
        long long mag = 0;
        // The cap also keeps a long run of digits from overflowing the sum.
        for (char c : e)
            mag = std::min<long long>(mag * 10 + (c - '0'), 100000);
        exp10 = eneg ? -mag : mag;
        i = s.size();
    }
    if (i != s.size())
        return std::nullopt;
    double v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec == std::errc::result_out_of_range) {
        // Overflow or underflow: find the decimal position of the leading significant digit.
        std::string_view mant = s.substr(0, mantissa_end);
        long long lead = 0;
        bool found = false;
        long long pos = static_cast<long long>(int_digits) - 1; // power of ten of the current digit
        // For "0.001e400" pos starts at 0 and has dropped to -3 at the digit 1; -3 + 400 is above
        // zero, so the value is infinity. For "1e-400" the sum is 0 - 400, so it is zero.
        for (char c : mant) {
            if (c == '.')
                continue;
            if (c != '0') {
                lead = pos;
                found = true;
                break;
            }
            --pos;
        }
        const double mag = found && lead + exp10 > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        v = mag;
    } else if (ec != std::errc() || p != s.data() + s.size()) {
        return std::nullopt;
    }
    // The sign goes on last so that it also applies to an overflowed value: "-1e999" gives
    // negative infinity.
    return neg ? -v : v;
}

// Takes decimal or 0x-prefixed hex, so "65" and "0x41" are the same key. Values outside 1 to 254
// give none, among them the -1 that the writer stores for a cleared key.
std::optional<std::uint32_t> parse_key_code(std::string_view text) {
    text = trim_ws(text);
    std::optional<std::int64_t> v;
    if (text.starts_with("0x") || text.starts_with("0X"))
        v = parse_i64(text.substr(2), 16);
    else
        v = parse_i64(text, 10);
    if (!v || *v < 1 || *v > 254)
        return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

std::optional<std::int32_t> ini_get_int(const IniSection& section, std::string_view key) {
    const std::string* v = section.find(key);
    return v ? parse_ini_int(*v) : std::nullopt;
}

// Gathers each CONn entry with the __IGUIDn and PGUIDn that belong to it. Entries come in file
// order, and their numbers may have gaps, so a lookup must compare index and not use the position
// in the vector.
std::vector<ListedController> listed_controllers(const IniDocument& doc) {
    std::vector<ListedController> out;
    const IniSection* s = ini_section(doc, "CONTROLLERS");
    if (s == nullptr)
        return out;
    for (const auto& [key, value] : *s) {
        if (!key.starts_with("CON") || key.size() == 3)
            continue;
        auto n = parse_ini_int(std::string_view(key).substr(3));
        // The number must be the whole rest of the key (no white space around it).
        if (!n || trim_ws(std::string_view(key).substr(3)).size() != key.size() - 3)
            continue;
        // The GUID keys are built from the parsed number, not from the key's own text: CON03 is
        // looked up as __IGUID3.
        const std::string idx = std::to_string(*n);
        out.push_back(ListedController{*n, value, ini_get_nonzero(*s, "__IGUID" + idx),
                                       ini_get_nonzero(*s, "PGUID" + idx)});
    }
    return out;
}

// JOY counts in the file's own controller list, whose numbers need not match the order of the
// connected devices. So the listed entry is found first and then matched with a connected device.
// If none matches, the listed entry itself is returned, which keeps bindings to an unplugged
// controller through a read and a write.
std::optional<DeviceRef> resolve_device(const IniSection& section,
                                        const std::vector<ListedController>& listed,
                                        const std::vector<DeviceRef>& connected) {
    auto joy = ini_get_int(section, "JOY");
    if (!joy || *joy < 0)
        return std::nullopt;
    auto entry = std::find_if(listed.begin(), listed.end(),
                              [&](const ListedController& c) { return c.index == *joy; });
    if (entry == listed.end()) {
        // A number that the file does not list is taken as a position among the connected devices:
        // without a CONTROLLERS section, JOY=0 is the first one.
        if (static_cast<std::size_t>(*joy) < connected.size())
            return connected[static_cast<std::size_t>(*joy)];
        return std::nullopt;
    }
    for (const DeviceRef& c : connected) {
        bool match;
        // When the file has an instance GUID, the name is not tried: two controllers of the same
        // model can share a name, and the wrong one could be picked.
        if (entry->instance_guid)
            match = c.instance_guid && equal_ignoring_ascii_case(*c.instance_guid, *entry->instance_guid);
        else if (!entry->product_guid)
            match = c.name == entry->name;
        else
            match = c.name == entry->name ||
                    (c.product_guid && equal_ignoring_ascii_case(*c.product_guid, *entry->product_guid));
        // Returns the connected device and not the listed entry, so its current name and GUIDs
        // replace those in the file.
        if (match)
            return c;
    }
    return DeviceRef{entry->name, entry->instance_guid, entry->product_guid};
}

namespace detail {

// The override key goes before LOCK. None means that neither key holds a number; otherwise the
// result lies within 40 to 9000, so LOCK=20 reads as 40.
std::optional<std::uint32_t> stored_lock(const IniSection& steer) {
    auto lock = number_of(&steer, "__CM_ORIGINAL_LOCK");
    if (!lock)
        lock = number_of(&steer, "LOCK");
    if (!lock)
        return std::nullopt;
    // Some shipped presets store the lock negated (LOCK=-365): the rotation is its magnitude.
    return rounded_clamped(std::isnan(*lock) ? 0.0 : std::fabs(*lock), 40, 9000);
}

// The override is in percent and SCALE is a factor, so 80 in the one and 0.8 in the other both
// read as 80. The sign becomes the invert flag: SCALE=-0.5 gives 50 and true.
std::optional<std::pair<std::uint32_t, bool>> stored_scale(const IniSection& steer) {
    std::optional<double> factor;
    if (auto o = number_of(&steer, "__CM_ORIGINAL_SCALE"))
        factor = *o / 100.0;
    else
        factor = number_of(&steer, "SCALE");
    if (!factor)
        return std::nullopt;
    const double f = *factor;
    return std::pair{std::isnan(f) ? 0u : rounded_clamped(std::fabs(f) * 100.0, 0, 100), f < 0};
}

// Stored as a factor and returned in percent: 0.25 gives 25, 1.7 gives 100 and a negative value 0.
std::optional<std::uint32_t> stored_percent(const IniSection& section, std::string_view key) {
    auto v = number_of(&section, key);
    if (!v)
        return std::nullopt;
    return rounded_clamped(*v * 100.0, 0, 100);
}

std::optional<double> stored_gamma(const IniSection& section, std::string_view key) {
    auto g = number_of(&section, key);
    if (!g || !std::isfinite(*g))
        return std::nullopt;
    return *g;
}

// Maps MIN and MAX from the range -1 to 1 onto 0 to 100, so MIN=-0.5 gives 25. MIN above MAX marks
// an inverted axis and both ends are mirrored: MIN=0.5 with MAX=-1 is 75 and 0 in raw form, and
// becomes 25 to 100 with invert set. A null section gives the full travel, not inverted.
Travel travel_of(const IniSection* pedal) {
    auto travel = [](std::optional<double> axis, double fallback) -> std::uint32_t {
        double v = axis ? *axis * 50.0 + 50.0 : fallback;
        if (std::isnan(v))
            return 0;
        // The fraction is cut off, not rounded: MAX=0.999 is 99.95 and reads as 99. The clamp has
        // to come first, since a large or infinite value does not fit the integer.
        return static_cast<std::uint32_t>(std::trunc(std::clamp(v, 0.0, 100.0)));
    };
    const std::uint32_t raw_from = travel(number_of(pedal, "MIN"), 0.0);
    const std::uint32_t raw_to = travel(number_of(pedal, "MAX"), 100.0);
    if (raw_from > raw_to)
        return Travel{true, 100 - raw_from, 100 - raw_to};
    return Travel{false, raw_from, raw_to};
}

// A section with only one of the two keys counts as having no stored travel. The writer then puts
// in both, even where the travel equals the defaults.
std::optional<Travel> stored_travel(const IniSection& pedal) {
    if (!number_of(&pedal, "MIN") || !number_of(&pedal, "MAX"))
        return std::nullopt;
    return travel_of(&pedal);
}

} // namespace detail

// Runs an empty document through the normal reading path, so the fallbacks there are the defaults.
// Without a STEER section, steering keeps the member defaults of Steer.
Controls default_controls() {
    return controls_from_ini(IniDocument{}, {});
}

Controls controls_from_ini(const IniDocument& doc, const std::vector<DeviceRef>& connected) {
    const auto listed = listed_controllers(doc);
    Controls c;

    if (const IniSection* s = ini_section(doc, "STEER")) {
        Steer& st = c.steer;
        st.lock = detail::stored_lock(*s).value_or(900);
        std::tie(st.scale, st.invert) = detail::stored_scale(*s).value_or(std::pair{100u, false});
        st.binding = axis_binding(*s, listed, connected);
        st.gamma = detail::stored_gamma(*s, "STEER_GAMMA").value_or(1.0);
        st.filter = detail::stored_percent(*s, "STEER_FILTER").value_or(0);
        st.speed_sensitivity = detail::stored_percent(*s, "SPEED_SENSITIVITY").value_or(0);
    }

    // Each pedal id gets a record even when its section is missing, and the same goes for the
    // actions below, so callers find the same ids in the same order whatever the file holds.
    for (std::string_view id : kPedalIds) {
        Pedal p;
        p.id = std::string(id);
        const IniSection* s = ini_section(doc, id);
        const detail::Travel travel = detail::travel_of(s);
        p.invert = travel.invert;
        p.from = travel.from;
        p.to = travel.to;
        if (s != nullptr) {
            p.binding = axis_binding(*s, listed, connected);
            // A value that is not finite reads as linear, so that the record can be sent back and
            // written again.
            p.gamma = detail::stored_gamma(*s, "GAMMA").value_or(1.0);
        }
        c.pedals.push_back(std::move(p));
    }

    for (std::string_view id : kActions) {
        Button b;
        b.id = std::string(id);
        if (const IniSection* s = ini_section(doc, id)) {
            if (auto dev = resolve_device(*s, listed, connected)) {
                auto pov = ini_get_int(*s, "__CM_POV");
                auto button = ini_get_int(*s, "BUTTON");
                // A hat binding is preferred to BUTTON, which the writer sets to -1 beside it.
                if (pov && *pov >= 0) {
                    // A missing or unreadable direction counts as 1, and one above 3 becomes 3.
                    std::uint8_t dir = 1;
                    if (const std::string* d = s->find("__CM_POV_DIR"))
                        if (auto v = parse_u8(trim_ws(*d)))
                            dir = std::min<std::uint8_t>(*v, 3);
                    b.binding = ButtonBinding{std::move(*dev), -1,
                                              std::pair{static_cast<std::uint8_t>(*pov & 0xFF), dir}};
                } else if (button && *button >= 0) {
                    b.binding = ButtonBinding{std::move(*dev), *button, std::nullopt};
                }
            }
            // Read outside the device test, because an action bound only to the keyboard has no
            // JOY that resolves.
            if (const std::string* k = s->find("KEY"))
                b.key = parse_key_code(*k);
        }
        c.buttons.push_back(std::move(b));
    }

    if (const IniSection* s = ini_section(doc, "SHIFTER")) {
        c.shifter.active = ini_get_flag(*s, "ACTIVE").value_or(false);
        c.shifter.device = resolve_device(*s, listed, connected);
        static constexpr std::array<std::string_view, 8> kGears{"GEAR_1", "GEAR_2", "GEAR_3", "GEAR_4",
                                                                "GEAR_5", "GEAR_6", "GEAR_7", "GEAR_R"};
        for (std::size_t i = 0; i < kGears.size(); ++i)
            c.shifter.gears[i] = ini_get_int(*s, kGears[i]).value_or(-1);
    }

    reconcile_handbrake(c);
    return c;
}

Controls read_controls(const std::filesystem::path& docs, const std::vector<DeviceRef>& connected) {
    auto doc = read_ini(controls_ini_path(docs));
    return controls_from_ini(doc ? *doc : IniDocument{}, connected);
}

} // namespace ac::core::controls
