// One browser request to the login's listener: the request line and whatever follows.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ac/music/login.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto step = ac::music::handle_callback_request(text, "Xy-._~0123456789abcdefgh");
    if (step.answer.find("HTTP/1.1 ") != 0) __builtin_trap();
    return 0;
}
