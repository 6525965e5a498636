// Linux names are bytes, and so is the program's text: both pass through unchanged.
#include "vyre/platform/text.hpp"

#include <utility>

namespace vyre::platform {

std::string name_utf8(const NativeName& name) { return name; }

std::string name_utf8(NativeName&& name) { return std::move(name); }

NativeName utf8_name(std::string_view text) { return NativeName(text); }

} // namespace vyre::platform
