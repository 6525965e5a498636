// The local stream listener, the same on both systems (the Windows test program builds this file
// too).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "vyre/platform/local_stream.hpp"
#include "vyre/platform/process.hpp"

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#endif

using namespace vyre::platform;
using namespace std::chrono_literals;

namespace {
// A name no other test run uses.
std::string unique_name(const char* what) {
    static std::atomic<int> n{0};
    return std::string("vyre-test-") + what + "-" + std::to_string(current_pid()) + "-" +
           std::to_string(n++);
}
} // namespace

TEST(LocalStreamListener, OneListenerPerNameBothWaysAndClose) {
    const std::string name = unique_name("talk");
    EXPECT_FALSE(connect_local_stream(name)) << "nothing listens yet";
    auto listener = LocalStreamListener::listen(name);
    ASSERT_TRUE(listener) << listener.error().message;

    // The name is taken while the first listener lives.
    auto second = LocalStreamListener::listen(name);
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().in_use) << second.error().message;

    std::thread server([&] {
        for (int i = 0; i < 2; ++i) {
            auto peer = listener->accept();
            ASSERT_TRUE(peer) << peer.error();
            char got[5] = {};
            auto r = peer->read_exact(got, 5, 30s);
            ASSERT_TRUE(r) << r.error();
            EXPECT_EQ(std::string(got, 5), "show\n");
            ASSERT_TRUE(peer->write_all("ok", 2));
        }
        // Woken by close() from the other thread.
        auto after = listener->accept();
        ASSERT_FALSE(after);
        EXPECT_EQ(after.error(), "closed");
    });
    for (int i = 0; i < 2; ++i) { // the listener takes one program after another
        auto client = connect_local_stream(name);
        ASSERT_TRUE(client);
        ASSERT_TRUE(client->write_all("show\n", 5));
        char reply[2] = {};
        ASSERT_TRUE(client->read_exact(reply, 2, 30s));
        EXPECT_EQ(std::string(reply, 2), "ok");
    }
    listener->close();
    server.join();
    EXPECT_FALSE(listener->accept()) << "a closed listener accepts nothing";

    // Gone with its listener: the name is free again.
    listener = std::unexpected(LocalStreamListener::Refused{});
    auto again = LocalStreamListener::listen(name);
    EXPECT_TRUE(again) << again.error().message;
}

#ifndef _WIN32
TEST(LocalStreamListener, ASocketLeftBehindIsReused) {
    // A listener that died leaves its socket file behind, and nobody answers on it.
    const std::string name = unique_name("stale");
    const std::string path = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/" + name + ".sock";
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof(addr.sun_path));
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);

    auto listener = LocalStreamListener::listen(name);
    ASSERT_TRUE(listener) << listener.error().message;
    std::thread server([&] { EXPECT_TRUE(listener->accept()); });
    EXPECT_TRUE(connect_local_stream(name));
    server.join();
}
#endif
