#pragma once
// A byte stream to another program on the same machine: the Discord desktop client's local pipe
// (a named pipe on Windows, the client's Unix stream socket here).
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>

namespace vyre::platform {

class LocalStream {
public:
    LocalStream() = default;
    explicit LocalStream(int fd) : fd_(fd) {}
    LocalStream(LocalStream&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    LocalStream& operator=(LocalStream&& o) noexcept;
    LocalStream(const LocalStream&) = delete;
    LocalStream& operator=(const LocalStream&) = delete;
    ~LocalStream() { close(); }

    bool is_open() const { return fd_ >= 0; }
    void close();

    // Writes all `n` bytes (partial and interrupted writes are continued); a stream closed by the
    // other side is an error, never a signal.
    std::expected<void, std::string> write_all(const void* data, std::size_t n);
    // Reads exactly `n` bytes by `deadline`, one bound for the whole read: a peer that keeps the
    // stream open without writing, or writes a byte now and then, fails the read with "timed out".
    // A stream that ends early fails with "the pipe was closed".
    std::expected<void, std::string> read_exact(void* data, std::size_t n, std::chrono::steady_clock::time_point deadline);
    // The same within `within` from now.
    std::expected<void, std::string> read_exact(void* data, std::size_t n, std::chrono::milliseconds within) {
        return read_exact(data, n, std::chrono::steady_clock::now() + within);
    }

private:
    int fd_ = -1;
};

// Opens the Discord client's pipe number `n` (0 to 9) when the client offers it; never creates
// one. Looks for the socket `discord-ipc-<n>` in $XDG_RUNTIME_DIR (and the sandboxed clients'
// folders app/com.discordapp.Discord and snap.discord below it), $TMPDIR and /tmp, and takes it
// only from a folder this user owns that no one else may write to, and only when this user owns
// the socket: in a shared folder any local user could plant a socket of that name and read the
// player's presence (the shared /tmp is therefore never used).
std::optional<LocalStream> open_discord_pipe(int n);

} // namespace vyre::platform
