/*
 * Plays both ends of loopback connections in one process: the listener under test on one side, a
 * plain socket client on the other. Each test listens on port 0, asks the listener which port it
 * got, connects, and polls accept() until the stream turns up. From there the tests check reading,
 * writing, timeouts and whether a port can be bound again.
 */
#include "vyre/platform/tcp.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace vyre::platform;
using namespace std::chrono_literals;

namespace {
// Returns a connected descriptor that the caller must close, or -1. The system completes the
// connection in the listener's backlog, so this returns before anyone calls accept().
int connect_to(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}
} // namespace

TEST(Tcp, AcceptsWithoutBlockingAndAnswers) {
    auto l = tcp::listen_loopback(0);
    ASSERT_TRUE(l) << l.error().message;
    auto none = l->accept();
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value()) << "nobody waits: no connection, no block";

    int c = connect_to(l->port());
    ASSERT_GE(c, 0);
    ASSERT_EQ(::send(c, "GET / HTTP/1.1\r\n\r\n", 18, 0), 18);
    std::optional<tcp::Stream> s;
    // accept() does not wait, so an empty first look is no failure; 100 tries 5 ms apart allow
    // about half a second.
    for (int i = 0; i < 100 && !s; ++i) {
        auto got = l->accept();
        ASSERT_TRUE(got);
        if (*got) s = std::move(**got);
        else std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(s);
    s->set_blocking(true);
    s->set_receive_timeout(2000ms);
    EXPECT_EQ(s->read_once(8192), "GET / HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(s->write_all("answer"));
    s->close();
    char buf[16] = {};
    // The six bytes of "answer" still arrive after the server's close, because data already sent
    // is delivered before the end of the stream.
    EXPECT_EQ(::recv(c, buf, sizeof buf, 0), 6);
    ::close(c);
}

TEST(Tcp, ASecondLiveListenerIsRefusedButAClosedOnesPortIsFreeAtOnce) {
    auto first = tcp::listen_loopback(0);
    ASSERT_TRUE(first);
    const auto port = first->port();
    auto second = tcp::listen_loopback(port);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, tcp::ListenError::InUse);

    // A served connection leaves the port in TIME_WAIT on our side; a new listener still binds.
    int c = connect_to(port);
    ASSERT_GE(c, 0);
    std::optional<tcp::Stream> s;
    for (int i = 0; i < 100 && !s; ++i) {
        if (auto got = first->accept(); got && *got) s = std::move(**got);
        else std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(s);
    s->close(); // the server closes first, as the login's answers do
    ::close(c);
    first->close();
    auto again = tcp::listen_loopback(port);
    EXPECT_TRUE(again) << (again ? "" : again.error().message);
}

TEST(Tcp, AReadTimesOutAsNothing) {
    auto l = tcp::listen_loopback(0);
    ASSERT_TRUE(l);
    int c = connect_to(l->port());
    ASSERT_GE(c, 0);
    std::optional<tcp::Stream> s;
    for (int i = 0; i < 100 && !s; ++i) {
        if (auto got = l->accept(); got && *got) s = std::move(**got);
        else std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(s);
    s->set_blocking(true);
    s->set_receive_timeout(100ms);
    // The client is silent but still connected, so the empty string comes from the 100 ms timeout
    // and not from a closed peer.
    EXPECT_EQ(s->read_once(8192), "");
    ::close(c);
}

// One deadline for the whole first line: bytes that keep coming slowly do not move it. A line that
// comes whole is read to its line feed; one split in pieces is joined.
TEST(Tcp, ReadLineHasOneDeadlineForTheWholeLine) {
    auto l = tcp::listen_loopback(0);
    ASSERT_TRUE(l);
    int c = connect_to(l->port());
    ASSERT_GE(c, 0);
    std::optional<tcp::Stream> s;
    for (int i = 0; i < 100 && !s; ++i) {
        if (auto got = l->accept(); got && *got) s = std::move(**got);
        else std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(s);
    ASSERT_EQ(::send(c, "GET /a", 6, 0), 6);
    // The line feed is only in this second piece, so read_line has to go on after the first six
    // bytes.
    std::thread rest([c] {
        std::this_thread::sleep_for(20ms);
        (void)::send(c, " HTTP/1.1\r\nHost: x\r\n", 20, 0);
    });
    const std::string line = s->read_line(4096, 10s);
    rest.join();
    EXPECT_TRUE(line.starts_with("GET /a HTTP/1.1\r\n")) << line;

    std::atomic<bool> stop{false};
    // One byte about every 20 ms, 300 at most, lasts some 6 s. A deadline renewed by each byte
    // would collect nearly all of them; a fixed 200 ms leaves room for about ten, far below the
    // 100 checked.
    std::thread trickle([&] {
        for (int i = 0; i < 300 && !stop; ++i) {
            (void)::send(c, "x", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(20ms);
        }
    });
    const std::string cut = s->read_line(4096, 200ms);
    stop = true;
    trickle.join();
    EXPECT_FALSE(cut.empty());
    EXPECT_EQ(cut.find('\n'), std::string::npos);
    EXPECT_LT(cut.size(), 100u) << "the read ended at its deadline, not after all the bytes";
    ::close(c);
}
