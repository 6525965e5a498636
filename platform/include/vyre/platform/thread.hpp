#pragma once
#include <string_view>

namespace vyre::platform {

// Names the calling thread for debuggers and process listings. Linux keeps at most 15 bytes of a
// thread name: longer names are truncated; the call never fails.
void set_current_thread_name(std::string_view name);

} // namespace vyre::platform
