#pragma once
// The tuning values of the controls file as the reader takes them, one group of keys at a time.
// The writer asks the same questions to tell a value the player changed from one they left alone.
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "ac/core/ini.hpp"

namespace ac::core::controls::detail {

// The steering lock in degrees (__CM_ORIGINAL_LOCK, else LOCK), rounded, a negative value read as
// its magnitude, within 40..9000; none when neither key holds a number.
std::optional<std::uint32_t> stored_lock(const IniSection& steer);

// Scale percent and inversion (__CM_ORIGINAL_SCALE / 100, else SCALE); none when neither key holds
// a number.
std::optional<std::pair<std::uint32_t, bool>> stored_scale(const IniSection& steer);

// A 0..1 key as a rounded percent within 0..100; none when it holds no number.
std::optional<std::uint32_t> stored_percent(const IniSection& section, std::string_view key);

// A response exponent; none when it is missing or not a finite number.
std::optional<double> stored_gamma(const IniSection& section, std::string_view key);

// A pedal's travel from MIN and MAX: `from` and `to` after inversion, `from` <= `to`.
struct Travel {
    bool invert = false;
    std::uint32_t from = 0;
    std::uint32_t to = 100;
    bool operator==(const Travel&) const = default;
};
// With a missing MIN the travel starts at 0, with a missing MAX it ends at 100.
Travel travel_of(const IniSection* pedal);
// None unless both MIN and MAX hold numbers.
std::optional<Travel> stored_travel(const IniSection& pedal);

} // namespace ac::core::controls::detail
