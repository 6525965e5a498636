#pragma once
// Text helpers the tools share: the case and white-space rules their arguments are read by.
#include <string>

namespace ac::mcp::text {

// ASCII letters to lower case; every other byte as it is.
std::string ascii_lower(std::string s);
// Full Unicode lower-casing.
std::string unicode_lower(const std::string& s);
// Unicode white space removed at both ends.
std::string trim_unicode(const std::string& s);

} // namespace ac::mcp::text
