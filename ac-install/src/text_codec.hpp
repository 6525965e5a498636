#pragma once
// Text decoding of archive entry names: UTF-8 (checked), IBM code page 437 and UTF-16.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ac::install {

void append_utf8(std::string& out, char32_t cp);
// Valid UTF-8 is kept; every invalid sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);
std::string cp437_to_utf8(std::string_view bytes);
// Unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(std::u16string_view units);
// The length of a UTF-8 text in UTF-16 units.
std::size_t utf16_length(std::string_view utf8);

} // namespace ac::install
