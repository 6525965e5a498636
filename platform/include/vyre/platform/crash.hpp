#pragma once
// The last moments of a process that fails hard: a handler for crashes (a bad memory access, an
// illegal instruction, an arithmetic fault, an abort), the frames of the stack, and an append of a
// record to a file that needs nothing a crash may have broken.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace vyre::platform {

struct CrashInfo {
    // What happened: "signal SIGSEGV (invalid memory reference)" (Linux, by signal), "exception
    // 0xC0000005 (access violation)" (Windows, by exception code; an abort is "signal SIGABRT").
    const char* what = "";
    bool has_address = false;    // a fault at a known data address (not a signal sent by a process)
    std::uintptr_t address = 0;
};

// Called on the failing thread. Linux: inside a signal handler, on the thread's alternate stack:
// async-signal-safe work only (no allocation, no locks). When it returns, the failure takes its
// course (the previous handling, then the system's).
using CrashHandler = void (*)(const CrashInfo& info);

// Installs `handler` for crashes on every thread. Call once, early, on the main thread.
void install_crash_handler(CrashHandler handler);

// Gives the calling thread room to handle an overflow of its own stack (Linux: an alternate signal
// stack of its own, freed when the thread ends; Windows: a stack guarantee). Repeat calls do
// nothing. install_crash_handler does this for its own thread.
void prepare_thread_for_crashes();

// Up to `max` return addresses of the calling thread's stack, innermost first. Safe in a crash
// handler once install_crash_handler has run.
int stack_frames(void** out, int max);
// The frames as text, one line each ("  <i>: <where>"), with symbol names where the system has
// them. Not for a crash handler.
std::string stack_frames_text(void* const* frames, int count);

// Where the program's own image lies in memory, and the base its offsets count from.
struct ImageRange {
    std::uintptr_t begin = 0, end = 0, base = 0;
};
ImageRange own_image_range();

// The calling thread's id as the system numbers threads.
long current_thread_id();

// Seconds since 1970 by the system clock, 0 before it. Safe in a crash handler.
std::uint64_t crash_clock_seconds();

using NativeChar = std::filesystem::path::value_type;

// Appends `len` bytes to the file `file` (a NUL-terminated native path), making the folder `dir`
// and its parents first. Only a regular file is written: a named pipe, a device or a link in its
// place is left alone, without waiting on it. Failures are ignored. Safe in a crash handler.
void append_crash_record(const NativeChar* dir, const NativeChar* file, const char* data, std::size_t len);

} // namespace vyre::platform
