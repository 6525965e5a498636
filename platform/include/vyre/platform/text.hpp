#pragma once
// Names and paths as UTF-8 text, and back. A name in the system's own form is the string type of
// std::filesystem::path (Folder::Name): bytes on Linux, UTF-16 on Windows. Text that crosses the
// platform layer is UTF-8, so a name becomes text only here. Never path::string() for text: on
// Windows it converts through the ANSI code page and loses every character outside it.
#include <filesystem>
#include <string>
#include <string_view>

namespace vyre::platform {

using NativeName = std::filesystem::path::string_type;

// The name as UTF-8. Linux: the bytes as they are (a name need not be valid UTF-8; a caller that
// needs valid text replaces what is not). Windows: an unpaired surrogate becomes U+FFFD.
std::string name_utf8(const NativeName& name);
// The same for a name that is not needed afterwards (Linux: its bytes are taken over, not copied).
std::string name_utf8(NativeName&& name);
// The name spelled by UTF-8 text. Linux: the same bytes. Windows: bytes that are not UTF-8 become
// U+FFFD.
NativeName utf8_name(std::string_view text);

// The same for whole paths, separators kept as they are.
inline std::string path_utf8(const std::filesystem::path& path) { return name_utf8(path.native()); }
inline std::filesystem::path utf8_path(std::string_view text) { return std::filesystem::path(utf8_name(text)); }

} // namespace vyre::platform
