#pragma once
// Plain TCP sockets on the loopback address, for the small servers that answer the browser or the
// game byte for byte (the music login's callback, the in-game music app's bridge). Sends never
// raise SIGPIPE.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vyre::platform::tcp {

// One connection accepted by a Listener; closed when destroyed.
class Stream {
public:
    Stream() = default;
    explicit Stream(int fd) : fd_(fd) {}
    Stream(Stream&& o) noexcept : fd_(o.release()) {}
    Stream& operator=(Stream&& o) noexcept;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream() { close(); }

    bool set_blocking(bool on);
    bool set_receive_timeout(std::chrono::milliseconds timeout);
    // One read of at most `max` bytes; empty on failure, time-out or end of stream.
    std::string read_once(std::size_t max);
    // Reads until a line feed has arrived, `max` bytes have, the peer has ended its side, or
    // `within` has passed since the call: one deadline for the whole read, however slowly the
    // bytes come. What arrived by then (possibly nothing). Works in either blocking mode.
    std::string read_line(std::size_t max, std::chrono::milliseconds within);
    // Writes every byte; false when the connection broke.
    bool write_all(std::string_view bytes);
    void close();
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

enum class ListenError {
    InUse, // the address could not be bound or listened on (another program, another listener)
    Other, // the socket could not be set up (described by the message)
};

struct ListenFailure {
    ListenError kind;
    std::string message; // the system's description
};

// A listening socket on 127.0.0.1; closed when destroyed.
class Listener {
public:
    Listener() = default;
    Listener(Listener&& o) noexcept : fd_(std::exchange(o.fd_, -1)), port_(o.port_) {}
    Listener& operator=(Listener&& o) noexcept;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener() { close(); }

    // Takes one waiting connection; none when nobody is waiting (the listener never blocks);
    // the system's description of any other failure.
    std::expected<std::optional<Stream>, std::string> accept();
    std::uint16_t port() const { return port_; }
    bool is_open() const { return fd_ >= 0; }
    void close();

private:
    friend std::expected<Listener, ListenFailure> listen_loopback(std::uint16_t port);
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Binds 127.0.0.1:`port` (0: any free port) with address reuse, so that a new listener binds past
// connections of an earlier one still in TIME_WAIT (while a second live listener is still refused),
// listens, and makes the listener non-blocking.
std::expected<Listener, ListenFailure> listen_loopback(std::uint16_t port);

} // namespace vyre::platform::tcp
