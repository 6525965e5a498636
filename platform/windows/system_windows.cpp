/*
 * Gives the fixed names of this platform and its trash.
 */
#include "vyre/platform/system.hpp"

namespace vyre::platform {

std::string_view system_name() { return "windows"; }

std::string_view trash_name() { return "Recycle Bin"; }

} // namespace vyre::platform
