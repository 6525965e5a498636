// One request to the music bridge, whole: the request line, the token, the path and the action's
// parameters. The client has no login, so every call to the service fails at once.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "ac/music/bridge.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static auto client = std::make_shared<ac::music::MusicClient>("/nonexistent/vyre-fuzz");
    static ac::music::BridgeHandler handler(client, "tok");
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto answer = handler.handle(text);
    if (answer.find("HTTP/1.1 ") != 0) __builtin_trap();
    return 0;
}
