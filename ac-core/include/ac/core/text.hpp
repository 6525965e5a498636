#pragma once
// Text of the game's files: decoding whatever encoding a file was saved in, and trimming.
#include <optional>
#include <string>
#include <string_view>

namespace ac::core {

// The text (UTF-8) of a file's bytes. First match wins: a UTF-8 byte-order mark (the rest read as
// UTF-8, invalid sequences become U+FFFD); a UTF-16 little- or big-endian byte-order mark (unpaired
// surrogates and a trailing odd byte become U+FFFD); valid UTF-8 as it is; otherwise every byte as
// Windows-1252 (the five bytes that code page leaves undefined become the C1 controls of the same
// number). The byte-order mark never reaches the text. Never fails.
std::string decode_text(std::string_view bytes);
// The same; bytes that are UTF-8 already become the text without a copy.
std::string decode_text(std::string&& bytes);

// Which of decode_text's forms the bytes were read as, so that a file can be written back the way
// it was stored.
enum class TextEncoding { Utf8, Utf8Bom, Utf16Le, Utf16Be, Windows1252 };
TextEncoding detect_encoding(std::string_view bytes);
// The bytes of UTF-8 text in that form (with its byte-order mark where it has one); none for
// Windows-1252 when the text holds a character that code page cannot store.
std::optional<std::string> encode_text(std::string_view text, TextEncoding encoding);

// `s` without Unicode white space (tabs, CR, LF, NBSP, ...) at either end.
std::string_view trim_ws(std::string_view s);

// Appends the UTF-8 form of a code point (surrogates and values above U+10FFFF give U+FFFD).
void append_utf8(std::string& out, char32_t cp);

// The text as UTF-16 code units with a terminating zero unit, for Windows calls (invalid UTF-8
// becomes U+FFFD).
std::u16string to_wide_nul(std::string_view text);

} // namespace ac::core
