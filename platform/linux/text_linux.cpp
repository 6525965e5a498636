// Linux names are bytes, and so is the program's text: both pass through unchanged.
#include "vyre/platform/text.hpp"

namespace vyre::platform {

std::string name_utf8(const NativeName& name) { return name; }

NativeName utf8_name(std::string_view text) { return NativeName(text); }

} // namespace vyre::platform
