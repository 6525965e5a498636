#include "vyre/platform/net.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace vyre::platform;
using namespace std::chrono_literals;

TEST(Net, ResolvesToIpv4Only) {
    auto lit = resolve_ipv4_endpoint("127.0.0.1", 9600);
    ASSERT_TRUE(lit);
    EXPECT_EQ(lit->addr, 0x7F000001u);
    EXPECT_EQ(lit->port, 9600);
    EXPECT_EQ(resolve_ipv4_endpoint("localhost", 1)->addr, 0x7F000001u);
    EXPECT_FALSE(resolve_ipv4_endpoint("::1", 1)); // an IPv6 address only
    EXPECT_FALSE(resolve_ipv4_endpoint("no-such-host.invalid", 1));
}

TEST(Net, TcpProbeRefusedFailsFast) {
    // A port nobody listens on, held by a socket bound to it: a port let go could be taken by
    // another program's listener, or picked as the probe's own local port (a connection to itself
    // succeeds).
    const int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(held, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&sa), &len), 0);
    const std::uint16_t port = ntohs(sa.sin_port);
    // A refusal answers at once: far from the attempt's limit, which only a wait for it reaches.
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(tcp_connect_probe(Ipv4Endpoint{0x7F000001u, port}, 2min));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1min);
    ::close(held);
}
