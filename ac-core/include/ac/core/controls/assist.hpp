#pragma once
// The in-game keyboard-assist app "Vyre Assist" (a Lua app of Custom Shaders Patch): its files,
// carried in the program and written into <root>/apps/lua/vyre_assist, and the default key
// bindings of its ten buttons in controls.ini.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "ac/core/edit_paths.hpp"
#include "ac/core/error.hpp"

namespace ac::core::controls {

// The app's files as the program carries them.
std::string_view assist_manifest();
std::string_view assist_script();
std::string_view assist_icon_png();

// <root>/apps/lua/vyre_assist
std::filesystem::path assist_app_dir(const std::filesystem::path& root);

struct AssistBinding {
    std::string_view section; // also the id of the app's button
    std::uint32_t key;        // default virtual-key code
};
inline constexpr std::array<AssistBinding, 10> kAssistBindings{{
    {"vyre.assist/Handbrake", 0x20},
    {"vyre.assist/Gear 1", 0x31},
    {"vyre.assist/Gear 2", 0x32},
    {"vyre.assist/Gear 3", 0x33},
    {"vyre.assist/Gear 4", 0x34},
    {"vyre.assist/Gear 5", 0x35},
    {"vyre.assist/Gear 6", 0x36},
    {"vyre.assist/Gear 7", 0x37},
    {"vyre.assist/Reverse", 0x52},
    {"vyre.assist/Neutral", 0x30},
}};

// With Custom Shaders Patch installed in `root`: writes the manifest, script and icon where they
// are missing or differ, then settings.json ({"helpers":true|false}) every time. Without the patch
// nothing is touched. Fails with the system's text of the first folder or file that could not be
// made; files written before stay.
std::expected<void, std::string> install_assist_app(const std::filesystem::path& root, bool enabled);

// Appends the default binding of every assist button whose section controls.ini lacks, after a
// once-only backup; a button whose default key the file already gives to a driving action is
// appended unbound (KEY -1). True when something was added; nothing is backed up or written when all ten
// sections exist. A controls.ini that cannot be read fails without writing.
std::expected<bool, CoreError> ensure_assist_key_bindings(const EditPaths& paths);

} // namespace ac::core::controls
