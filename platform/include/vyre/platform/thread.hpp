#pragma once
#include <string_view>

namespace vyre::platform {

// Names the calling thread for debuggers and process listings. Linux keeps at most 15 bytes of a
// thread name: longer names are truncated; the call never fails.
void set_current_thread_name(std::string_view name);

// What every thread the libraries start runs first: set once by the program at start (its crash
// log gives each thread an alternate signal stack there, so that a stack overflow on it is recorded
// too). Nothing by default; the hook must be safe to run more than once on one thread.
void set_thread_start_hook(void (*hook)());
void run_thread_start_hook();

} // namespace vyre::platform
