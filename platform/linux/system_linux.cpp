/*
 * Fixed names for this platform and its place for deleted files.
 */
#include "vyre/platform/system.hpp"

namespace vyre::platform {

std::string_view system_name() { return "linux"; }

std::string_view trash_name() { return "Trash"; }

} // namespace vyre::platform
