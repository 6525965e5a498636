// Fuzzes the reader of Custom Shaders Patch module descriptions: any bytes, decoded as the game's
// files are, must give a module or none without crashing, hanging or reading out of bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ac/core/csp/modules.hpp"
#include "ac/core/settings/pages.hpp"
#include "ac/core/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = ac::core::decode_text(std::string_view(reinterpret_cast<const char*>(data), size));
    // A game folder that does not exist: script options list nothing.
    auto module = ac::core::parse_csp_module("/nonexistent/vyre-fuzz-game", text, "fuzz");
    if (module) {
        ac::core::IniDocument user;
        for (const auto& section : module->sections)
            for (const auto& option : section.options) (void)ac::core::build_csp_field(module->id, user, option, std::nullopt);
    }
    return 0;
}
