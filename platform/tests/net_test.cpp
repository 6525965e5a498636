#include "vyre/platform/net.hpp"
#include "vyre/platform/tcp.hpp"

#include <gtest/gtest.h>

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
    // A port nobody listens on: the test's own listener has just let it go.
    std::uint16_t port = 0;
    {
        auto l = tcp::listen_loopback(0);
        ASSERT_TRUE(l);
        port = l->port();
    }
    // A refusal answers at once: far from the attempt's limit, which only a wait for it reaches.
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(tcp_connect_probe(Ipv4Endpoint{0x7F000001u, port}, 2min));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1min);
}
