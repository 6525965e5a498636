// Steam's VDF files from any bytes: the whole-text reader and the line tokens never fail, and a
// token never holds more than its line.
#include "vyre/platform/vdf.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {
// Counts the node itself plus its descendants by recursion, so a childless root gives 1.
std::size_t count_nodes(const vyre::platform::VdfNode& n) {
    std::size_t total = 1;
    for (const auto& [key, child] : n.children)
        total += count_nodes(child);
    return total;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vyre::platform;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const VdfNode root = parse_vdf(text);
    // The extra one allows for the root, which counts even when the input is empty.
    if (count_nodes(root) > size + 1) {
        std::fputs("more values than bytes\n", stderr);
        std::abort();
    }
    (void)root.find({"Registry", "HKCU", "Software", "Valve", "Steam", "SteamPath"});

    std::size_t pos = 0;
    // With <=, empty text or a trailing newline still gives one empty line to test.
    while (pos <= text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string_view line =
            text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        std::size_t chars = 0;
        // Each token is charged two bytes for its quotes: "a" "b" costs 3 + 3 = 6 of 7.
        for (const auto& tok : vdf_line_tokens(line))
            chars += tok.size() + 2;
        if (chars > line.size()) {
            std::fputs("tokens longer than their line\n", stderr);
            std::abort();
        }
        // Without this exit, npos + 1 would wrap to 0 and the scan would restart forever.
        if (nl == std::string_view::npos)
            break;
        pos = nl + 1;
    }
    return 0;
}
