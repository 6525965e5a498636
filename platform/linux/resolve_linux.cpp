/*
 * Turns a host name into its first IPv4 address as dotted text, using the system resolver. A
 * failed lookup and a host with only IPv6 addresses both give nullopt.
 */
#include "vyre/platform/resolve.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

namespace vyre::platform {

std::optional<std::string> resolve_first_ipv4(std::string_view host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const std::string h(host);
    if (getaddrinfo(h.c_str(), "0", &hints, &res) != 0) return std::nullopt;
    std::optional<std::string> out;
    for (addrinfo* a = res; a; a = a->ai_next) {
        // AF_UNSPEC lets the resolver return IPv6 entries too, so they are stepped over here.
        if (a->ai_family != AF_INET) continue;
        char buf[INET_ADDRSTRLEN];
        auto* sin = reinterpret_cast<sockaddr_in*>(a->ai_addr);
        if (inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf)) {
            out = buf;
            break;
        }
    }
    freeaddrinfo(res);
    return out;
}

} // namespace vyre::platform
