#pragma once
// The wire side of the Discord presence: the desktop client's local pipe, its frames, the opening
// handshake and the command that sets or clears this program's presence.
//
// A frame is opcode (u32, little-endian), payload length (u32, little-endian) and the payload, one
// compact JSON text. A whole frame must arrive within `kReadIdle`: a client that keeps the pipe open
// without answering, or answers a byte at a time, fails the read ("timed out") instead of holding the
// presence worker for good.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vyre/platform/local_stream.hpp"

namespace ac::discord {

using Json = nlohmann::ordered_json;

inline constexpr std::uint32_t kOpHandshake = 0;
inline constexpr std::uint32_t kOpFrame = 1;
inline constexpr std::uint32_t kOpClose = 2;
inline constexpr std::uint32_t kOpPing = 3;
inline constexpr std::uint32_t kOpPong = 4;
inline constexpr std::uint32_t kMaxPayload = 1048576;
inline constexpr std::chrono::milliseconds kReadIdle{10000};

// The build's Discord application id (19 decimal digits) and avatar image endpoint.
std::string discord_application_id();
std::string discord_avatar_endpoint();

struct DiscordUser {
    std::string id;
    std::string username;
    std::optional<std::string> display_name;
    std::optional<std::string> avatar_url;
    bool operator==(const DiscordUser&) const = default;
};

struct ActivityTimestamps {
    std::optional<std::int64_t> start;
    bool operator==(const ActivityTimestamps&) const = default;
};

struct ActivityAssets {
    std::optional<std::string> large_image, large_text, small_image, small_text;
    bool operator==(const ActivityAssets&) const = default;
};

struct ActivityButton {
    std::string label;
    std::string url;
    bool operator==(const ActivityButton&) const = default;
};

struct Activity {
    std::optional<std::string> details;
    std::optional<std::string> state;
    std::optional<ActivityTimestamps> timestamps;
    std::optional<ActivityAssets> assets;
    std::vector<ActivityButton> buttons;
    bool operator==(const Activity&) const = default;
};

// The activity as Discord reads it: only the members that are set; no activity is null.
Json activity_json(const std::optional<Activity>& activity);
Json serialize_discord_user(const DiscordUser& user);

struct Frame {
    std::uint32_t opcode = 0;
    Json payload; // null when the bytes were not JSON
};

using Pipe = vyre::platform::LocalStream;

// The first of the pipes 0 to 9 that opens; none when no client runs.
std::optional<Pipe> connect_discord_pipe();

std::expected<void, std::string> write_ipc_frame(Pipe& pipe, std::uint32_t opcode, const Json& payload);
std::expected<Frame, std::string> read_ipc_frame(Pipe& pipe, std::chrono::milliseconds idle = kReadIdle);

// The user at /data/user of the handshake's answer, when it has a text id.
std::optional<DiscordUser> parse_ready_user(const Json& payload);

// The first exchange on a new pipe: the reported user (none when the answer names none), or the
// failure text.
std::expected<std::optional<DiscordUser>, std::string> discord_handshake(Pipe& pipe);

// An open pipe after a good handshake, with the nonce counter of its commands.
struct DiscordConnection {
    Pipe pipe;
    std::uint64_t nonce = 0;
};

// Sets this process's presence (none clears it).
std::expected<void, std::string> send_set_activity(DiscordConnection& conn, std::uint32_t pid,
                                                   const std::optional<Activity>& activity);

} // namespace ac::discord
