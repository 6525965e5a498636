#include "ac/online/ping.hpp"
#include "ac/online/server.hpp"
#include "vyre/platform/tcp.hpp"
#include "vyre/platform/thread.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "vyre/testing/eventually.hpp"

using namespace ac::online;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

int bound_socket(int type) {
    int fd = ::socket(AF_INET, type, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    return fd;
}

std::uint16_t port_of(int fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    return ntohs(sa.sin_port);
}

// A fake game server's UDP port. It answers each probe with `reply` after `delay` (only the
// first probe when `first_only`), from its own port or from another socket.
class UdpResponder {
public:
    std::string reply;
    std::chrono::milliseconds delay{0};
    bool first_only = false;
    bool from_other_port = false;
    bool mute = false; // counts probes, never answers
    std::atomic<int> probes{0};

    UdpResponder(std::string reply_bytes) : reply(std::move(reply_bytes)) {
        fd_ = bound_socket(SOCK_DGRAM);
        other_ = bound_socket(SOCK_DGRAM);
        port_ = port_of(fd_);
    }
    void start() {
        thread_ = std::jthread([this](std::stop_token st) { run(st); });
    }
    ~UdpResponder() {
        if (thread_.joinable()) {
            thread_.request_stop();
            thread_.join();
        }
        ::close(fd_);
        ::close(other_);
    }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1, other_ = -1;
    std::uint16_t port_ = 0;
    std::jthread thread_;

    void run(std::stop_token st) {
        while (!st.stop_requested()) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            char buf[64];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n != 4 || static_cast<unsigned char>(buf[0]) != 200) continue;
            if ((++probes > 1 && first_only) || mute) continue;
            if (delay.count() > 0) {
                auto until = Clock::now() + delay;
                while (Clock::now() < until && !st.stop_requested()) std::this_thread::sleep_for(5ms);
            }
            ::sendto(from_other_port ? other_ : fd_, reply.data(), reply.size(), 0,
                     reinterpret_cast<sockaddr*>(&from), len);
        }
    }
};

// A TCP port that accepts (the kernel completes connections on a listening socket), refuses
// (bound, so the port stays the test's own, but nothing listens) or never completes a connection
// (a full backlog).
class TcpPort {
public:
    enum Mode { Accepting, Refusing, Full };
    explicit TcpPort(Mode mode) {
        fd_ = bound_socket(SOCK_STREAM);
        port_ = port_of(fd_);
        // A refusing port is held, not let go: a port let go could be taken by another program's
        // listener, or picked as the probe's own local port (a connection to itself succeeds).
        if (mode == Refusing) return;
        EXPECT_EQ(::listen(fd_, mode == Full ? 0 : 64), 0);
        if (mode == Full) {
            // Fill the queue; nothing is ever accepted, so the SYNs of further connections are
            // dropped and those connections hang.
            for (int k = 0; k < 4; ++k) {
                int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                sockaddr_in sa{};
                sa.sin_family = AF_INET;
                sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                sa.sin_port = htons(port_);
                ::connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
                fillers_.push_back(c);
            }
            // The first is queued once its handshake is done (a backlog of 0 holds one): wait for
            // that, not for a stretch of time.
            pollfd p{fillers_.front(), POLLOUT, 0};
            EXPECT_EQ(::poll(&p, 1, static_cast<int>(vyre::testing::kHangGuard.count())), 1);
        }
    }
    ~TcpPort() {
        for (int c : fillers_) ::close(c);
        if (fd_ >= 0) ::close(fd_);
    }
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::vector<int> fillers_;
};

const std::string kGood(9, '\xC8');

// Servers on a network with a clock of its own: time passes only while the phase waits for a
// datagram (by the whole wait when none comes, at least 10 µs a call), so what is timed does not
// depend on how busy the machine is. Each server answers every probe (or only the first) after its
// delay, from its own port or another.
struct ScriptedNet {
    struct Server {
        std::string reply = kGood;
        std::optional<std::chrono::milliseconds> delay; // none: never answers
        bool first_only = false;
        bool from_other_port = false;
        std::vector<Clock::time_point> probes; // when each probe went out
    };
    struct Arrival {
        Clock::time_point at;
        vyre::platform::Ipv4Endpoint from;
        std::string bytes;
    };
    Clock::time_point now{std::chrono::hours(1)};
    std::map<std::uint16_t, Server> servers; // by UDP port on 127.0.0.1
    std::vector<Arrival> arriving;

    PingUdp udp() {
        PingUdp u;
        u.now = [this] { return now; };
        u.send_to = [this](const vyre::platform::Ipv4Endpoint& to, std::span<const std::uint8_t> bytes) {
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string("\xC8\0\0\0", 4));
            auto it = servers.find(to.port);
            if (to.addr != 0x7F000001u || it == servers.end()) return true;
            Server& s = it->second;
            s.probes.push_back(now);
            if (s.delay && (!s.first_only || s.probes.size() == 1))
                arriving.push_back({now + *s.delay, {to.addr, static_cast<std::uint16_t>(to.port + (s.from_other_port ? 1 : 0))}, s.reply});
            return true;
        };
        u.receive = [this](std::span<std::uint8_t> buf, std::chrono::nanoseconds wait)
            -> std::optional<vyre::platform::UdpSocket::Datagram> {
            auto first = std::min_element(arriving.begin(), arriving.end(), [](auto& a, auto& b) { return a.at < b.at; });
            if (first == arriving.end() || first->at > now + wait) {
                now += std::max<std::chrono::nanoseconds>(wait, std::chrono::microseconds(10));
                return std::nullopt;
            }
            now = std::max(now, first->at);
            vyre::platform::UdpSocket::Datagram d;
            d.from = first->from;
            d.size = first->bytes.size();
            d.truncated = d.size > buf.size();
            std::copy_n(first->bytes.begin(), std::min(d.size, buf.size()), buf.begin());
            arriving.erase(first);
            return d;
        };
        return u;
    }
};

TEST(Ping, UdpRepliesAndTheirTest) {
    UdpResponder at_once(kGood), wrong_byte("\xC9" + std::string(8, 'x')), two_bytes("\xC8x"),
        seventeen("\xC8" + std::string(16, 'x')), three("\xC8xx"), sixteen("\xC8" + std::string(15, 'x')),
        other_port(kGood), silent(kGood), by_name(kGood);
    other_port.from_other_port = true;
    silent.mute = true;
    for (UdpResponder* r : {&at_once, &wrong_byte, &two_bytes, &seventeen, &three, &sixteen, &other_port, &silent, &by_name})
        r->start();
    TcpPort refusing(TcpPort::Refusing);
    const std::uint16_t closed = refusing.port();
    std::vector<PingTarget> targets = {
        {"127.0.0.1", at_once.port(), closed},   {"127.0.0.1", wrong_byte.port(), closed},
        {"127.0.0.1", two_bytes.port(), closed}, {"127.0.0.1", seventeen.port(), closed},
        {"127.0.0.1", three.port(), closed},     {"127.0.0.1", sixteen.port(), closed},
        {"127.0.0.1", other_port.port(), closed}, {"127.0.0.1", silent.port(), closed},
        {"localhost", by_name.port(), closed},   {"127.0.0.1:1/x?", at_once.port(), closed},
    };
    auto times = ping_targets(targets);
    ASSERT_EQ(times.size(), targets.size());
    EXPECT_TRUE(times[0].has_value());
    EXPECT_FALSE(times[1]);
    EXPECT_FALSE(times[2]);
    EXPECT_FALSE(times[3]);
    EXPECT_TRUE(times[4]);
    EXPECT_TRUE(times[5]);
    EXPECT_FALSE(times[6]);
    EXPECT_FALSE(times[7]);
    EXPECT_TRUE(times[8]);
    EXPECT_FALSE(times[9]);
    // Two cycles of probes (the responder may still be reading the second).
    EXPECT_TRUE(vyre::testing::eventually([&] { return silent.probes.load() == 2; })) << silent.probes.load();
}

// When replies are timed, on the phase's own clock.
TEST(Ping, RepliesAreTimedFromTheProbeTheyAnswer) {
    ScriptedNet net;
    auto& at_once = net.servers[1000];
    at_once.delay = 3ms;
    // A reply to the first probe that arrives after the first listening window: it answers the
    // second probe, and is timed from that one.
    auto& late = net.servers[1001];
    late.delay = 1200ms;
    late.first_only = true;
    auto& silent = net.servers[1002];
    auto& too_late = net.servers[1003]; // after both windows: never timed
    too_late.delay = 1700ms;
    auto& other_port = net.servers[1004];
    other_port.delay = 1ms;
    other_port.from_other_port = true;
    std::vector<std::pair<std::string, std::uint16_t>> targets = {
        {"127.0.0.1", 1000}, {"127.0.0.1", 1001}, {"127.0.0.1", 1002}, {"127.0.0.1", 1003}, {"127.0.0.1", 1004}};
    // Many servers after the first, so that its reply comes while probes still go out: it is timed
    // when it arrives, not after the last probe.
    for (std::uint16_t port = 2000; port < 2040; ++port) {
        net.servers[port];
        targets.emplace_back("127.0.0.1", port);
    }
    const auto start = net.now;
    auto times = ping_servers(targets, net.udp());
    const auto took = net.now - start;

    ASSERT_EQ(times.size(), targets.size());
    EXPECT_EQ(times[0], 3u);
    ASSERT_EQ(late.probes.size(), 2u);
    ASSERT_TRUE(times[1]);
    EXPECT_EQ(*times[1], std::chrono::duration_cast<std::chrono::milliseconds>(late.probes[0] + 1200ms - late.probes[1]).count());
    EXPECT_LT(*times[1], 1100u);
    EXPECT_FALSE(times[2]);
    EXPECT_FALSE(times[3]);
    EXPECT_FALSE(times[4]);
    EXPECT_EQ(silent.probes.size(), 2u);
    EXPECT_EQ(at_once.probes.size(), 1u) << "a server that answered is not probed again";
    // Two cycles of listening, 800 ms each, and the probes' short gaps.
    EXPECT_GE(took, 1600ms);
    EXPECT_LT(took, 1700ms);
}

TEST(Ping, TcpFallback) {
    UdpResponder answering(kGood);
    answering.start();
    TcpPort accepting(TcpPort::Accepting), refusing(TcpPort::Refusing), full(TcpPort::Full);
    UdpResponder silent(kGood);
    std::vector<PingTarget> targets = {
        {"127.0.0.1", silent.port(), accepting.port()},
        {"127.0.0.1", silent.port(), refusing.port()},
        {"127.0.0.1", silent.port(), full.port()},
        // The same address twice: only the first can be matched to a reply.
        {"127.0.0.1", answering.port(), refusing.port()},
        {"127.0.0.1", answering.port(), refusing.port()},
        {"127.0.0.1", answering.port(), accepting.port()},
        {"no-such-host.invalid", silent.port(), accepting.port()},
    };
    auto start = Clock::now();
    auto times = ping_targets(targets);
    auto took = Clock::now() - start;
    EXPECT_TRUE(times[0]);
    EXPECT_FALSE(times[1]);
    EXPECT_FALSE(times[2]);
    EXPECT_TRUE(times[3]);
    EXPECT_FALSE(times[4]);
    EXPECT_TRUE(times[5]); // through TCP
    EXPECT_FALSE(times[6]);
    // 1.6 s of listening, then 2 s for the hanging connection; a hang guard far below the minutes
    // the system itself would try that connection.
    EXPECT_GT(took, 3500ms);
    EXPECT_LT(took, 60s);
}

TEST(Ping, FortyTcpTargetsKeepTheirOrder) {
    std::vector<std::unique_ptr<TcpPort>> ports;
    std::vector<std::pair<std::string, std::uint16_t>> targets;
    for (int k = 0; k < 40; ++k) {
        ports.push_back(std::make_unique<TcpPort>(k % 3 == 0 ? TcpPort::Refusing : TcpPort::Accepting));
        targets.emplace_back("127.0.0.1", ports.back()->port());
    }
    auto times = tcp_ping_fallback(targets);
    ASSERT_EQ(times.size(), 40u);
    for (int k = 0; k < 40; ++k) EXPECT_EQ(times[k].has_value(), k % 3 != 0) << k;
}

TEST(Ping, EmptyListAnswersAtOnce) {
    // Nothing to send: no listening window passes on the phase's clock.
    ScriptedNet net;
    const auto start = net.now;
    EXPECT_TRUE(ping_servers({}, net.udp()).empty());
    EXPECT_EQ(net.now, start);
    EXPECT_TRUE(ping_targets({}).empty());
}

} // namespace

namespace {
std::atomic<int> g_started{0};
void count_start() { g_started.fetch_add(1); }
} // namespace

// Every thread the online queries start (the three of a server query, the workers of the TCP ping)
// runs the program's thread-start hook first.
TEST(OnlineThreads, RunTheThreadStartHook) {
    auto closed = vyre::platform::tcp::listen_loopback(0);
    ASSERT_TRUE(closed);
    const std::uint16_t port = closed->port();
    closed->close();
    vyre::platform::set_thread_start_hook(&count_start);
    (void)ac::online::query_server("127.0.0.1", port, port, std::nullopt);
    const int after_query = g_started.load();
    std::vector<std::pair<std::string, std::uint16_t>> targets(5, {"127.0.0.1", port});
    (void)ac::online::tcp_ping_fallback(targets);
    vyre::platform::set_thread_start_hook(nullptr);
    EXPECT_EQ(after_query, 3);
    EXPECT_EQ(g_started.load(), 3 + 5);
}
