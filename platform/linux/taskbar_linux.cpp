/*
 * Taskbar progress is not offered here: every call ignores its arguments and returns an error.
 */
#include "vyre/platform/taskbar.hpp"

namespace vyre::platform {

std::expected<void, std::string> set_taskbar_progress(void*, TaskbarProgress, unsigned) {
    return std::unexpected(std::string("not available on this system"));
}

} // namespace vyre::platform
