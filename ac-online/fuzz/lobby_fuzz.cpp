// libFuzzer harness for the lobby's server list: any bytes as the body of the lobby's answer go
// through the reading and collection of its servers and the JSON form of each.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ac/online/lobby.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto read = ac::online::read_lobby_body(body);
    if (read.servers)
        for (const auto& s : *read.servers) (void)ac::online::serialize_lobby_server(s).dump();
    // A single server's information answer is read the same way.
    if (auto v = ac::online::read_json(body)) (void)ac::online::serialize_lobby_server(ac::online::parse_lobby_server(*v));
    return 0;
}
