/*
 * Talks to the Discord desktop client over its local pipe in length-prefixed JSON frames. A caller
 * opens a pipe, does the handshake once and then sends activity commands on the same connection;
 * both exchanges go through write_ipc_frame and read_ipc_frame. Failures come back as texts in
 * std::expected, and answers are read through helpers that treat missing or wrongly typed members
 * as absent.
 */
#include "ac/discord/client.hpp"

#include <array>
#include <cstring>

#include "ac/core/json.hpp"

namespace ac::discord {

namespace {

void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Takes unsigned bytes, since a negative char would spread its sign bit over the higher bytes. The
// bytes 2C 01 00 00 give 300.
std::uint32_t get_u32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void set_if(Json& o, const char* key, const std::optional<std::string>& v) {
    if (v) o[key] = *v;
}

// The pointer leads into `o` and lives only as long as it does. A value that is not an object
// gives null, so lookups can be chained on any payload.
const Json* member(const Json& o, const char* key) {
    if (!o.is_object()) return nullptr;
    auto it = o.find(key);
    return it == o.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const Json& o, const char* key) {
    const Json* m = member(o, key);
    if (m && m->is_string()) return m->get<std::string>();
    return std::nullopt;
}

} // namespace

Json activity_json(const std::optional<Activity>& activity) {
    if (!activity) return nullptr;
    const Activity& a = *activity;
    Json o = Json::object();
    set_if(o, "details", a.details);
    set_if(o, "state", a.state);
    if (a.timestamps) {
        Json t = Json::object();
        if (a.timestamps->start) t["start"] = *a.timestamps->start;
        o["timestamps"] = std::move(t);
    }
    if (a.assets) {
        Json s = Json::object();
        set_if(s, "large_image", a.assets->large_image);
        set_if(s, "large_text", a.assets->large_text);
        set_if(s, "small_image", a.assets->small_image);
        set_if(s, "small_text", a.assets->small_text);
        o["assets"] = std::move(s);
    }
    if (!a.buttons.empty()) {
        Json b = Json::array();
        for (const ActivityButton& btn : a.buttons) b.push_back(Json{{"label", btn.label}, {"url", btn.url}});
        o["buttons"] = std::move(b);
    }
    return o;
}

// Unlike activity_json, this writes unset members as null, so readers find all four keys every
// time.
Json serialize_discord_user(const DiscordUser& u) {
    Json o = Json::object();
    o["id"] = u.id;
    o["username"] = u.username;
    o["display_name"] = u.display_name ? Json(*u.display_name) : Json(nullptr);
    o["avatar_url"] = u.avatar_url ? Json(*u.avatar_url) : Json(nullptr);
    return o;
}

std::optional<Pipe> connect_discord_pipe() {
    for (int n = 0; n <= 9; ++n)
        if (auto p = vyre::platform::open_discord_pipe(n)) return p;
    return std::nullopt;
}

std::expected<void, std::string> write_ipc_frame(Pipe& pipe, std::uint32_t opcode, const Json& payload) {
    // With the replace handler, invalid UTF-8 in a text becomes a replacement character; the
    // default handler would throw.
    const std::string body = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::string buf;
    buf.reserve(8 + body.size());
    put_u32(buf, opcode);
    // The length counts the bytes of the UTF-8 body, not its characters.
    put_u32(buf, static_cast<std::uint32_t>(body.size()));
    buf += body;
    return pipe.write_all(buf.data(), buf.size());
}

std::expected<Frame, std::string> read_ipc_frame(Pipe& pipe, std::chrono::milliseconds idle) {
    // One bound for the whole frame, head and payload: a client that sends a byte now and then
    // cannot hold the presence worker.
    const auto deadline = std::chrono::steady_clock::now() + idle;
    std::array<unsigned char, 8> head{};
    if (auto r = pipe.read_exact(head.data(), head.size(), deadline); !r) return std::unexpected(r.error());
    Frame f;
    f.opcode = get_u32(head.data());
    const std::uint32_t len = get_u32(head.data() + 4);
    // Checked before the buffer is allocated, so a bad length cannot ask for up to 4 GB. The
    // payload stays unread, so the next read would not start at a frame head.
    if (len > kMaxPayload) return std::unexpected(std::string("frame too large"));
    std::string body(len, '\0');
    if (len > 0)
        if (auto r = pipe.read_exact(body.data(), len, deadline); !r) return std::unexpected(r.error());
    // A payload that does not parse is no error here: it stays null, and the opcode can still be
    // used.
    if (auto parsed = core::parse_json_strict_ordered(body)) f.payload = std::move(*parsed);
    return f;
}

std::optional<DiscordUser> parse_ready_user(const Json& payload) {
    const Json* data = member(payload, "data");
    const Json* user = data ? member(*data, "user") : nullptr;
    if (!user || !user->is_object()) return std::nullopt;
    auto id = text_member(*user, "id");
    if (!id) return std::nullopt;
    DiscordUser u;
    u.id = *id;
    u.username = text_member(*user, "username").value_or("");
    u.display_name = text_member(*user, "global_name");
    // Id 42 with avatar ab gives the path /avatars/42/ab.png?size=128 after the endpoint. Without
    // an avatar the URL stays unset.
    if (auto avatar = text_member(*user, "avatar"))
        u.avatar_url = discord_avatar_endpoint() + "/avatars/" + *id + "/" + *avatar + ".png?size=128";
    return u;
}

std::expected<std::optional<DiscordUser>, std::string> discord_handshake(Pipe& pipe) {
    Json hello = Json::object();
    hello["v"] = 1;
    hello["client_id"] = discord_application_id();
    if (auto w = write_ipc_frame(pipe, kOpHandshake, hello); !w) return std::unexpected(w.error());
    auto frame = read_ipc_frame(pipe);
    if (!frame) return std::unexpected(frame.error());
    if (frame->opcode == kOpClose)
        return std::unexpected("Discord refused the connection: " +
                               text_member(frame->payload, "message").value_or("unknown error"));
    // A missing `evt` also compares unequal to READY and fails here.
    if (text_member(frame->payload, "evt") != "READY") return std::unexpected(std::string("Unexpected reply from Discord."));
    // An answer without a usable user is still a good handshake; the result then holds an empty
    // optional.
    return parse_ready_user(frame->payload);
}

std::expected<void, std::string> send_set_activity(DiscordConnection& conn, std::uint32_t pid,
                                                   const std::optional<Activity>& activity) {
    // Raised before use, so the first command carries "1". Each command has its own nonce, which
    // tells its answer from a late one to an earlier command.
    const std::string nonce = std::to_string(++conn.nonce);
    Json cmd = Json::object();
    cmd["cmd"] = "SET_ACTIVITY";
    Json args = Json::object();
    args["pid"] = pid;
    args["activity"] = activity_json(activity);
    cmd["args"] = std::move(args);
    cmd["nonce"] = nonce;
    if (auto w = write_ipc_frame(conn.pipe, kOpFrame, cmd); !w) return std::unexpected(w.error());
    // Pings and unrelated frames use up the eight reads too. Each read has its own time limit of
    // 10 s, so a slow client can hold the caller for about 80 s.
    for (int read = 0; read < 8; ++read) {
        auto frame = read_ipc_frame(conn.pipe);
        if (!frame) return std::unexpected(frame.error());
        if (frame->opcode == kOpPing) {
            // The pong returns the ping's payload unchanged.
            if (auto w = write_ipc_frame(conn.pipe, kOpPong, frame->payload); !w) return std::unexpected(w.error());
            continue;
        }
        if (frame->opcode == kOpClose) return std::unexpected(std::string("Discord closed the connection."));
        // A frame without a nonce is skipped as well.
        if (text_member(frame->payload, "nonce") != nonce) continue;
        if (text_member(frame->payload, "evt") == "ERROR") {
            const Json* data = member(frame->payload, "data");
            return std::unexpected("Discord rejected the status: " +
                                   (data ? text_member(*data, "message") : std::nullopt).value_or("rejected"));
        }
        return {};
    }
    // Eight frames without a matching answer count as success, because the command itself was
    // written.
    return {};
}

} // namespace ac::discord
