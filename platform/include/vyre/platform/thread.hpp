#pragma once
#include <string>
#include <string_view>

namespace vyre::platform {

// Names the calling thread for debuggers and process listings. Linux keeps at most 15 bytes of a
// thread name: longer names are truncated; the call never fails.
void set_current_thread_name(std::string_view name);

// The calling thread's name as set_current_thread_name left it (UTF-8); empty when it has none or
// the system keeps no thread names.
std::string current_thread_name();

} // namespace vyre::platform
