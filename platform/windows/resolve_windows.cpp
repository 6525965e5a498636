/*
 * Starts Winsock for the process and resolves a host name to the text of its first IPv4 address.
 */
#include "vyre/platform/resolve.hpp"

#include "winsock.hpp"

#include <string>

namespace vyre::platform {

namespace win {
bool winsock_ready() {
    // The static runs WSAStartup once, even when several threads arrive together. Its result is
    // kept, so a failed start is not tried again.
    static const bool ready = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}
} // namespace win

std::optional<std::string> resolve_first_ipv4(std::string_view host) {
    if (!win::winsock_ready()) return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const std::string h(host);
    if (::getaddrinfo(h.c_str(), "0", &hints, &res) != 0) return std::nullopt;
    std::optional<std::string> out;
    for (addrinfo* a = res; a; a = a->ai_next) {
        // IPv6 entries are passed over; if no IPv4 entry is found, the result stays empty.
        if (a->ai_family != AF_INET) continue;
        char buf[INET_ADDRSTRLEN];
        auto* sin = reinterpret_cast<sockaddr_in*>(a->ai_addr);
        if (::inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf)) {
            out = buf;
            break;
        }
    }
    ::freeaddrinfo(res);
    return out;
}

} // namespace vyre::platform
