// The patch's installation log and the release service's list on arbitrary bytes: both readers
// answer for any input, and a log read back after writing its own lines keeps them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ac/install/csp/installed_log.hpp"
#include "ac/install/csp/service.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto log = ac::install::csp::parse_installed_log_text(text)) {
        const auto again = ac::install::csp::parse_installed_log_text(
            ac::install::csp::format_installed_log("v", 1, log->main.lines, log->chunk, log->data.lines));
        if (!again || again->main.lines != log->main.lines || again->main.files != log->main.files) __builtin_trap();
    }
    if (auto list = ac::install::csp::parse_release_list(text)) {
        for (std::size_t i = 1; i < list->size(); ++i)
            if ((*list)[i - 1].build < (*list)[i].build) __builtin_trap();
    }
    return 0;
}
