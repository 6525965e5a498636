/*
 * Checks the local pipe, name lookup, UDP and loopback TCP code against the system itself: the far
 * end of each connection is made from plain Win32 or Winsock calls, so a mistake shared by both
 * ends of a wrapper cannot hide. The pipe's far end runs on its own thread because its frame is
 * larger than the pipe's buffers. The socket tests send and read small texts on one thread, since
 * the system holds those bytes until they are read, and use threads only where the timing of the
 * bytes matters.
 */
#include "winsock.hpp"

#include <gtest/gtest.h>

#include "vyre/platform/local_stream.hpp"
#include "vyre/platform/net.hpp"
#include "vyre/platform/resolve.hpp"
#include "vyre/platform/tcp.hpp"
#include "win_text.hpp"

#include <array>
#include <atomic>
#include <cstring>
#include <thread>

using namespace vyre::platform;
using namespace std::chrono_literals;

namespace {
// A frame as the Discord client speaks it: operation and length (little-endian), then the text.
std::string frame(std::uint32_t op, std::string_view body) {
    // The two numbers are copied as they lie in memory, which is little-endian on Windows. For
    // example, frame(1, "hi") gives 01 00 00 00 02 00 00 00 and then the two letters.
    std::string f(8, '\0');
    const auto len = static_cast<std::uint32_t>(body.size());
    std::memcpy(f.data(), &op, 4);
    std::memcpy(f.data() + 4, &len, 4);
    return f + std::string(body);
}
} // namespace

TEST(DiscordPipe, FramedRoundTripTimeoutAndClose) {
    const int n = 7;
    const std::wstring name = L"\\\\.\\pipe\\discord-ipc-" + std::to_wstring(n);
    // Byte mode keeps no message boundaries, so a frame may arrive in pieces and both sides have
    // to count bytes. The buffers of 65536 bytes are smaller than the frame sent below.
    HANDLE server = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                       1, 65536, 65536, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    // Holds the server's end open while the reads below are meant to time out. Without it the peer
    // would disconnect right after its reply, and those reads would report a closed pipe.
    HANDLE may_close = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // ConnectNamedPipe also reports failure when the client connected first, though the pipe is
    // usable then, so its result is not looked at.
    std::thread peer([&] {
        ::ConnectNamedPipe(server, nullptr);
        // Echoes one frame with the operation raised by one, then keeps quiet until told to close.
        char head[8];
        DWORD got = 0;
        if (!::ReadFile(server, head, 8, &got, nullptr) || got != 8) return;
        std::uint32_t op = 0, len = 0;
        std::memcpy(&op, head, 4);
        std::memcpy(&len, head + 4, 4);
        std::string body(len, '\0');
        // One ReadFile returns what is there at the moment, which may be less than was asked for.
        // The loop moves the target forward by each amount until the whole length has come.
        DWORD total = 0;
        while (total < len && ::ReadFile(server, body.data() + total, len - total, &got, nullptr)) total += got;
        const std::string reply = frame(op + 1, body);
        DWORD put = 0;
        ::WriteFile(server, reply.data(), static_cast<DWORD>(reply.size()), &put, nullptr);
        ::WaitForSingleObject(may_close, 10000);
        ::DisconnectNamedPipe(server);
    });

    // The server above listens on number 7, so an open that fell back to another number would
    // wrongly succeed here.
    EXPECT_FALSE(open_discord_pipe(6)) << "no client offers it";
    EXPECT_FALSE(open_discord_pipe(10));
    EXPECT_FALSE(open_discord_pipe(-1));
    auto stream = open_discord_pipe(n);
    ASSERT_TRUE(stream);
    const std::string body = R"({"v":1,"client_id":"123","note":"\u00e4 \ud83c\udfc1"})" + std::string(70000, ' ');
    // Both temporary frames live until the end of the whole expression, so the pointer stays valid
    // during the write.
    ASSERT_TRUE(stream->write_all(frame(0, body).data(), frame(0, body).size()));
    std::array<char, 8> head{};
    ASSERT_TRUE(stream->read_exact(head.data(), 8, 5s));
    std::uint32_t op = 0, len = 0;
    std::memcpy(&op, head.data(), 4);
    std::memcpy(&len, head.data() + 4, 4);
    EXPECT_EQ(op, 1u);
    ASSERT_EQ(len, body.size());
    std::string got(len, '\0');
    ASSERT_TRUE(stream->read_exact(got.data(), len, 5s));
    EXPECT_EQ(got, body);

    char more = 0;
    auto quiet = stream->read_exact(&more, 1, 100ms);
    ASSERT_FALSE(quiet);
    EXPECT_EQ(quiet.error(), "timed out");
    // A deadline already past ends the read at once.
    auto past = stream->read_exact(&more, 1, std::chrono::steady_clock::now() - 1s);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error(), "timed out");
    ::SetEvent(may_close);
    // After the join the server has disconnected, so the next read must report the close well
    // before its five seconds are over.
    peer.join();
    auto closed = stream->read_exact(&more, 1, 5s);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), "the pipe was closed");
    EXPECT_FALSE(stream->write_all("x", 1));
    ::CloseHandle(server);
    ::CloseHandle(may_close);
}

TEST(Net, ResolvesToIpv4Only) {
    auto lit = resolve_ipv4_endpoint("127.0.0.1", 9600);
    ASSERT_TRUE(lit);
    EXPECT_EQ(lit->addr, 0x7F000001u);
    EXPECT_EQ(lit->port, 9600);
    EXPECT_EQ(resolve_ipv4_endpoint("localhost", 1).value_or(Ipv4Endpoint{}).addr, 0x7F000001u);
    // A valid IPv6 address must be refused too, not only names that cannot be found. The ending
    // .invalid is reserved and never resolves.
    EXPECT_FALSE(resolve_ipv4_endpoint("::1", 1));
    EXPECT_FALSE(resolve_ipv4_endpoint("no-such-host.invalid", 1));
    EXPECT_EQ(resolve_first_ipv4("127.0.0.1"), std::optional<std::string>("127.0.0.1"));
    EXPECT_FALSE(resolve_first_ipv4("no-such-host.invalid"));
}

TEST(Net, UdpRoundTripOnLoopbackAndLongDatagramsMarked) {
    // The test calls ::socket itself before it uses any wrapper, and that fails until Winsock has
    // been started.
    ASSERT_TRUE(vyre::platform::win::winsock_ready());
    // A plain socket as the game server's side, on a port of the system's choosing.
    SOCKET peer = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    ASSERT_NE(peer, INVALID_SOCKET);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(peer, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    // The port was left at zero for bind, so the one given has to be read back from the socket. It
    // comes in network byte order, hence ntohs.
    int at_len = sizeof at;
    ASSERT_EQ(::getsockname(peer, reinterpret_cast<sockaddr*>(&at), &at_len), 0);
    const Ipv4Endpoint server{0x7F000001u, ntohs(at.sin_port)};

    auto probe = UdpSocket::open_any(1 << 20);
    ASSERT_TRUE(probe);
    // The size lies between the two replies below: the 4-byte one fits and the 100-byte one does
    // not.
    std::array<std::uint8_t, 64> buf{};
    EXPECT_FALSE(probe->receive(buf, 50ms)) << "nothing was sent";
    const std::array<std::uint8_t, 3> hello{'h', 'i', '!'};
    ASSERT_TRUE(probe->send_to(server, hello));

    char got[16];
    sockaddr_in from{};
    int from_len = sizeof from;
    ASSERT_EQ(::recvfrom(peer, got, sizeof got, 0, reinterpret_cast<sockaddr*>(&from), &from_len), 3);
    EXPECT_EQ(std::string(got, 3), "hi!");
    const std::string reply = "pong";
    const std::string long_reply(100, 'z');
    ::sendto(peer, reply.data(), 4, 0, reinterpret_cast<sockaddr*>(&from), from_len);
    ::sendto(peer, long_reply.data(), 100, 0, reinterpret_cast<sockaddr*>(&from), from_len);

    auto d = probe->receive(buf, 2s);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->size, 4u);
    EXPECT_FALSE(d->truncated);
    EXPECT_EQ(d->from, server);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + 4), "pong");
    d = probe->receive(buf, 2s);
    ASSERT_TRUE(d);
    // Winsock fills a buffer that is too small, drops the rest and reports an error. The wrapper
    // must still hand over the datagram, marked as cut and with a size above 64; the last byte
    // shows that the buffer was filled.
    EXPECT_TRUE(d->truncated);
    EXPECT_GT(d->size, buf.size());
    EXPECT_EQ(buf[63], 'z');
    ::closesocket(peer);
}

TEST(Net, TcpProbeRefusedFails) {
    EXPECT_FALSE(tcp_connect_probe(Ipv4Endpoint{0x7F000001u, 1}, 2000ms));
}

TEST(LoopbackTcp, AcceptRoundTripTimeoutAndPortInUse) {
    auto listener = tcp::listen_loopback(0);
    ASSERT_TRUE(listener) << listener.error().message;
    ASSERT_NE(listener->port(), 0);
    // The answer has two layers: the outer one fails on an error, the inner one is empty when no
    // client is waiting.
    auto none = listener->accept();
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value()) << "nobody waiting: no blocking";

    auto second = tcp::listen_loopback(listener->port());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, tcp::ListenError::InUse);

    SOCKET client = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(listener->port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    std::optional<tcp::Stream> stream;
    // The accept does not block, so the connection is polled for, up to 200 times with 5 ms
    // between tries, about a second at least.
    for (int i = 0; i < 200 && !stream; ++i) {
        auto a = listener->accept();
        ASSERT_TRUE(a) << a.error();
        if (*a) stream = std::move(**a);
        else ::Sleep(5);
    }
    ASSERT_TRUE(stream);
    const std::string request = "GET /callback?code=x HTTP/1.1\r\n\r\n";
    ::send(client, request.data(), static_cast<int>(request.size()), 0);
    EXPECT_EQ(stream->read_once(4096), request);
    EXPECT_TRUE(stream->write_all("HTTP/1.1 200 OK\r\n\r\n"));
    char got[64] = {};
    EXPECT_EQ(::recv(client, got, sizeof got, 0), 19);
    EXPECT_TRUE(stream->set_receive_timeout(100ms));
    // A receive that times out gives an empty text, not an error.
    EXPECT_EQ(stream->read_once(16), "") << "nothing more came";

    // One deadline for a whole line: a line in two pieces is joined; bytes that keep trickling
    // without a line feed are cut off at the deadline.
    ::send(client, "GET /a", 6, 0);
    std::thread rest([client] {
        ::Sleep(20);
        ::send(client, " HTTP/1.1\r\nHost: x\r\n", 20, 0);
    });
    const std::string line = stream->read_line(4096, 10s);
    rest.join();
    // Only the start is compared, because the Host line travels in the same piece as the end of
    // the first line and may be returned with it.
    EXPECT_TRUE(line.starts_with("GET /a HTTP/1.1\r\n")) << line;
    std::atomic<bool> stop{false};
    // A byte comes about every 20 ms, well inside the 100 ms receive timeout set above, so a limit
    // on each single receive would never end the read. Only a deadline for the whole line does.
    std::thread trickle([&] {
        for (int i = 0; i < 300 && !stop; ++i) {
            ::send(client, "x", 1, 0);
            ::Sleep(20);
        }
    });
    const std::string cut = stream->read_line(4096, 200ms);
    stop = true;
    trickle.join();
    EXPECT_FALSE(cut.empty());
    EXPECT_EQ(cut.find('\n'), std::string::npos);
    // In 200 ms about ten bytes arrive. A hundred would take two seconds, so the bound leaves room
    // for a slow machine and still shows that the deadline held.
    EXPECT_LT(cut.size(), 100u);
    ::closesocket(client);
}
