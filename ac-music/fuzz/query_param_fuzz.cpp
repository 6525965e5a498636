// The login's query decoding: the first line is the name looked up, the rest the query.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ac/music/login.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto nl = text.find('\n');
    std::string_view name = nl == std::string_view::npos ? std::string_view("state") : text.substr(0, nl);
    std::string_view query = nl == std::string_view::npos ? text : text.substr(nl + 1);
    (void)ac::music::query_param(query, name);
    (void)ac::music::query_param(query, "code");
    return 0;
}
