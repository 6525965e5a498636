// libFuzzer harness for a game server's entry list (its car slots).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ac/online/server.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto slots = ac::online::read_slots(body);
    if (slots) (void)ac::online::serialize_slots(*slots).dump();
    else (void)slots.error().text();
    return 0;
}
