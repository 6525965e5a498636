// The assistant server's line handler on arbitrary input: any line gets at most one reply line,
// valid JSON, and never a crash. The context has no game folder, so no tool touches a file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ac/mcp/protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const ac::mcp::ToolContext ctx = [] {
        ac::mcp::ToolContext c;
        c.app_dir = "/nonexistent/vyre-fuzz";
        c.backups = c.app_dir / "backups";
        return c;
    }();
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    if (auto reply = ac::mcp::handle_line(ctx, line)) {
        if (reply->find('\n') != std::string::npos) __builtin_trap();
        (void)nlohmann::json::parse(*reply); // throws (and so fails the run) when the reply is not JSON
    }
    return 0;
}
