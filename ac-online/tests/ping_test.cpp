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

#include <atomic>
#include <thread>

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
// (nothing listens) or never completes a connection (a full backlog).
class TcpPort {
public:
    enum Mode { Accepting, Refusing, Full };
    explicit TcpPort(Mode mode) {
        fd_ = bound_socket(SOCK_STREAM);
        port_ = port_of(fd_);
        if (mode == Refusing) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        ::listen(fd_, mode == Full ? 0 : 64);
        if (mode == Full) {
            // Fill the queue; nothing is ever accepted, so further connections hang.
            for (int k = 0; k < 4; ++k) {
                int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                sockaddr_in sa{};
                sa.sin_family = AF_INET;
                sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                sa.sin_port = htons(port_);
                ::connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
                fillers_.push_back(c);
            }
            std::this_thread::sleep_for(50ms);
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

TEST(Ping, UdpRepliesAndTheirTest) {
    UdpResponder at_once(kGood), wrong_byte("\xC9" + std::string(8, 'x')), two_bytes("\xC8x"),
        seventeen("\xC8" + std::string(16, 'x')), three("\xC8xx"), sixteen("\xC8" + std::string(15, 'x')),
        other_port(kGood), silent(kGood), late(kGood);
    other_port.from_other_port = true;
    silent.mute = true;
    late.delay = 1200ms;
    late.first_only = true;
    for (UdpResponder* r : {&at_once, &wrong_byte, &two_bytes, &seventeen, &three, &sixteen, &other_port, &silent, &late})
        r->start();
    TcpPort refusing(TcpPort::Refusing);
    const std::uint16_t closed = refusing.port();
    std::vector<PingTarget> targets = {
        {"127.0.0.1", at_once.port(), closed},   {"127.0.0.1", wrong_byte.port(), closed},
        {"127.0.0.1", two_bytes.port(), closed}, {"127.0.0.1", seventeen.port(), closed},
        {"127.0.0.1", three.port(), closed},     {"127.0.0.1", sixteen.port(), closed},
        {"127.0.0.1", other_port.port(), closed}, {"127.0.0.1", silent.port(), closed},
        {"localhost", late.port(), closed},      {"127.0.0.1:1/x?", at_once.port(), closed},
    };
    auto start = Clock::now();
    auto times = ping_targets(targets);
    auto took = Clock::now() - start;
    ASSERT_EQ(times.size(), targets.size());
    EXPECT_TRUE(times[0].has_value());
    EXPECT_LT(*times[0], 500u);
    EXPECT_FALSE(times[1]);
    EXPECT_FALSE(times[2]);
    EXPECT_FALSE(times[3]);
    EXPECT_TRUE(times[4]);
    EXPECT_TRUE(times[5]);
    EXPECT_FALSE(times[6]);
    EXPECT_FALSE(times[7]);
    // Timed from the second probe, which went out when the first window closed (about 400 ms
    // before the reply); from the first probe it would be 1,200 ms or more.
    ASSERT_TRUE(times[8]);
    EXPECT_GE(*times[8], 200u);
    EXPECT_LT(*times[8], 1100u);
    EXPECT_FALSE(times[9]);
    EXPECT_EQ(silent.probes.load(), 2);
    EXPECT_EQ(late.probes.load(), 2);
    // Two cycles of listening at most, and refused connections cost nothing.
    EXPECT_LT(took, 2500ms);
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
    ASSERT_TRUE(times[0]);
    EXPECT_LT(*times[0], 1000u);
    EXPECT_FALSE(times[1]);
    EXPECT_FALSE(times[2]);
    EXPECT_TRUE(times[3]);
    EXPECT_FALSE(times[4]);
    EXPECT_TRUE(times[5]); // through TCP
    EXPECT_FALSE(times[6]);
    // 1.6 s of listening, then 2 s for the hanging connection.
    EXPECT_GT(took, 3500ms);
    EXPECT_LT(took, 6s);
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
    auto start = Clock::now();
    EXPECT_TRUE(ping_targets({}).empty());
    EXPECT_LT(Clock::now() - start, 50ms);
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
