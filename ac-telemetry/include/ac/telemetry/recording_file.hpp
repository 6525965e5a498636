#pragma once
// The recording file `sessions/<at>.json` in the application data folder: one compact JSON object
// with the members hz, speed, angle, steer, gas, brake, gear, x, z, angle_ok, position_ok.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ac/telemetry/recorder.hpp"

namespace ac::telemetry {

// The file's text (no whitespace, no final line break); floats in their shortest 32-bit form.
std::string recording_to_text(const Recording& rec);

// Reads the text back: one object holding all eleven members (others skipped), nothing after it;
// none for a missing or repeated member or a value of the wrong kind.
std::optional<Recording> parse_recording(std::string_view text);
// The same reader without its fast path for the file's own form (for tests and fuzzing, which
// check that both agree).
std::optional<Recording> parse_recording_general(std::string_view text);

// <app data>/sessions/<at>.json; touches no file.
std::filesystem::path session_recording_path(const std::filesystem::path& app_data, std::int64_t at);

// Creates the sessions folder and writes the file in one go; the error is the system's text.
std::expected<void, std::string> write_recording(const std::filesystem::path& app_data, std::int64_t at,
                                                 const Recording& rec);

// The recording stored for `at`; none when missing, unreadable or damaged.
std::optional<Recording> read_recording(const std::filesystem::path& app_data, std::int64_t at);

// Appends the shortest text of a 32-bit float, as ac::core::format_f32 writes it (and of a 64-bit
// one, as ac::core::format_f64 writes it).
void append_f32(std::string& out, float v);
void append_f64(std::string& out, double v);

} // namespace ac::telemetry
