#include "vyre/platform/net.hpp"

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
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(tcp_connect_probe(Ipv4Endpoint{0x7F000001u, 1}, 2000ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
}
