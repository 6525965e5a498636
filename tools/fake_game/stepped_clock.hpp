#pragma once
// A clock that the fake game steps and the program's measuring threads follow, so that what a
// drive's telemetry records in the end-to-end tests does not depend on how fast a loaded machine
// runs either side.
//
// The fake game publishes its time in the page "vyre_clock" (made by the fake game); each
// measuring thread of the program publishes, in the page "vyre_clock_due" (made by the program
// before the game starts), the time it sleeps until. The game writes a frame, publishes its time,
// and goes on to the next frame only when every thread that has taken part sleeps until a later
// time: each thread then sees exactly the frames it asked for, however the machine schedules the
// two processes. Both pages follow VYRE_SHM_PREFIX like the game's own.
//
// Used when VYRE_STEPPED_CLOCK holds the number of measuring threads the game waits for before
// its first frame (the FPS meter and the telemetry sampler: 2).
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vyre::tools::stepped_clock {

inline constexpr std::string_view kClockPage = "vyre_clock";
inline constexpr std::size_t kNowAt = 0;   // signed 64-bit nanoseconds of the game's time
inline constexpr std::size_t kStateAt = 8; // signed 32-bit: kRunning, then kFinished
inline constexpr std::size_t kClockSize = 16;
inline constexpr std::int32_t kRunning = 1;
inline constexpr std::int32_t kFinished = 2;

inline constexpr std::string_view kDuePage = "vyre_clock_due";
inline constexpr std::size_t kSlots = 8; // one signed 64-bit time per thread; 0 while it has not slept
inline constexpr std::size_t kDueSize = kSlots * 8;

// How long either side waits for the other without a sign of life before it goes on by itself
// (the other process ended unexpectedly); never reached while both run.
inline constexpr int kGiveUpSeconds = 60;

} // namespace vyre::tools::stepped_clock
