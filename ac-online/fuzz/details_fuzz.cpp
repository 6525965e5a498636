// libFuzzer harness for a game server's extended details with its content links.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ac/online/server.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto value = ac::online::read_json(body);
    if (!value) return 0;
    auto details = ac::online::read_details(*value, "1.2.3.4", 8081);
    (void)ac::online::serialize_details(details).dump();
    return 0;
}
