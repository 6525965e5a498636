/*
 * Checks the Discord client functions over real pipes. A FakeDiscord listens on a numbered pipe
 * and plays a scripted peer on its own thread, while the test connects, shakes hands and reads or
 * sends frames, then compares the result or the exact error text. The fake has to exist before the
 * connect, since with nobody listening there is no pipe to get. Data that a script records belongs
 * to the fake's thread until stop() has joined it, unless a mutex guards it. The last test needs
 * no pipe: it checks the JSON form and the cleaning of an activity.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "ac/discord/client.hpp"
#include "ac/discord/worker.hpp"
#include "fake_discord.hpp"

namespace ac::discord {
namespace {

using testing::FakeDiscord;
using testing::frame_bytes;
using testing::ready;

// Answers the handshake with `answer` (raw bytes) and ends the connection.
FakeDiscord::Script answer_with(std::string answer) {
    return [answer](Pipe& conn, int) {
        // The handshake is taken off the pipe before the answer goes out; if it cannot be read,
        // nothing is answered.
        auto hello = read_ipc_frame(conn);
        if (hello) (void)conn.write_all(answer.data(), answer.size());
    };
}

TEST(DiscordPipe, NoClientGivesNothingAndTheLowestNumberWins) {
    // Makes the folder, as no fake has done so yet; the first search then finds a folder without
    // sockets.
    testing::runtime_dir();
    EXPECT_FALSE(connect_discord_pipe());

    // Each fake names its own pipe number as the user id, so the handshake shows which one was
    // reached.
    auto by_number = [](int n) {
        return [n](Pipe& conn, int) {
            (void)read_ipc_frame(conn);
            (void)write_ipc_frame(conn, kOpFrame, ready(std::to_string(n)));
        };
    };
    {
        // The inner scope ends this fake, and with it pipe 3, before the next two start.
        FakeDiscord three(3, by_number(3));
        auto pipe = connect_discord_pipe();
        ASSERT_TRUE(pipe);
        auto user = discord_handshake(*pipe);
        ASSERT_TRUE(user && *user);
        EXPECT_EQ((*user)->id, "3");
    }
    // Number 4 starts first, so a result of "1" shows that the number decides and not the order in
    // which the clients started.
    FakeDiscord four(4, by_number(4)), one(1, by_number(1));
    auto pipe = connect_discord_pipe();
    ASSERT_TRUE(pipe);
    auto user = discord_handshake(*pipe);
    ASSERT_TRUE(user && *user);
    EXPECT_EQ((*user)->id, "1");
}

TEST(DiscordPipe, HandshakeFrameIsExact) {
    std::string got;
    FakeDiscord fake(0, [&](Pipe& conn, int) {
        // Reads the raw bytes instead of using read_ipc_frame, so that a mistake shared by the
        // frame writer and reader would still show.
        std::string head(8, '\0');
        if (!conn.read_exact(head.data(), 8, std::chrono::seconds(5))) return;
        // The length is little-endian in bytes 4 to 7; the two low bytes are enough for a body
        // under 65536 bytes. With a 19-character id the body is 41 bytes long, so byte 4 is 41 and
        // the rest are 0.
        std::uint32_t len = static_cast<unsigned char>(head[4]) | static_cast<unsigned char>(head[5]) << 8;
        std::string body(len, '\0');
        if (!conn.read_exact(body.data(), len, std::chrono::seconds(5))) return;
        got = head + body;
        (void)write_ipc_frame(conn, kOpFrame, ready());
    });
    auto pipe = connect_discord_pipe();
    ASSERT_TRUE(pipe);
    ASSERT_TRUE(discord_handshake(*pipe));
    // Joins the script's thread, which makes its write to got complete and visible before the
    // comparison below.
    fake.stop();
    EXPECT_EQ(got, frame_bytes(0, R"({"v":1,"client_id":")" + discord_application_id() + "\"}"));
    EXPECT_EQ(discord_application_id().size(), 19u);
}

TEST(DiscordPipe, HandshakeAnswers) {
    struct Case {
        const char* name;
        std::string answer; // raw frame bytes
        std::string expect; // "user:<json>", "none", or "error:<text>"
    };
    const std::string endpoint = discord_avatar_endpoint();
    // The endpoint is spliced into the expected text because it comes from the build. In the
    // cut-off case the head announces 15 payload bytes, but 12 bytes in all leave only 4 of them
    // after the 8-byte head, so the reader meets the end of the pipe in the middle of a frame.
    const Case cases[] = {
        {"ready with a full user",
         frame_bytes(1, R"({"evt":"READY","data":{"user":{"id":"7","username":"kei","global_name":"Kei","avatar":"ab12"}}})"),
         R"(user:{"id":"7","username":"kei","display_name":"Kei","avatar_url":")" + endpoint +
             R"(/avatars/7/ab12.png?size=128"})"},
        {"ready with null avatar, no username, null global name",
         frame_bytes(1, R"({"evt":"READY","data":{"user":{"id":"7","avatar":null,"global_name":null}}})"),
         R"(user:{"id":"7","username":"","display_name":null,"avatar_url":null})"},
        {"ready without a user", frame_bytes(1, R"({"evt":"READY","data":{}})"), "none"},
        {"ready with an id that is no text", frame_bytes(1, R"({"evt":"READY","data":{"user":{"id":7}}})"), "none"},
        {"error event", frame_bytes(1, R"({"evt":"ERROR","data":{"message":"x"}})"), "error:Unexpected reply from Discord."},
        {"not json", frame_bytes(1, "{nope"), "error:Unexpected reply from Discord."},
        {"close with a message", frame_bytes(2, R"({"code":4000,"message":"Invalid Client ID"})"),
         "error:Discord refused the connection: Invalid Client ID"},
        {"close without a message", frame_bytes(2, R"({"code":4000})"),
         "error:Discord refused the connection: unknown error"},
        {"close with a payload that is no object", frame_bytes(2, R"("bye")"),
         "error:Discord refused the connection: unknown error"},
        {"cut off", frame_bytes(1, R"({"evt":"READY"})").substr(0, 12), "error:the pipe was closed"},
    };
    for (const Case& c : cases) {
        // Every case listens on number 0 again, which works because the fake of the previous round
        // was destroyed at the end of its loop body.
        FakeDiscord fake(0, answer_with(c.answer));
        auto pipe = connect_discord_pipe();
        ASSERT_TRUE(pipe) << c.name;
        auto got = discord_handshake(*pipe);
        // Folds three outcomes into one text: a failed handshake, a success with a user, and a
        // success whose inner optional is empty because the reply held no usable user.
        std::string shown = !got ? "error:" + got.error()
                            : *got ? "user:" + serialize_discord_user(**got).dump()
                                   : std::string("none");
        EXPECT_EQ(shown, c.expect) << c.name;
    }
}

TEST(DiscordPipe, PayloadLimitIsCheckedBeforeReading) {
    // The first length is exactly the limit and must pass; the second is one byte more and must be
    // refused.
    for (std::uint32_t len : {1048576u, 1048577u}) {
        FakeDiscord fake(0, [len](Pipe& conn, int) {
            // Two quotes around len - 2 letters make valid JSON of exactly len bytes, so 1048576
            // bytes parse to a string of 1048574.
            std::string payload = "\"" + std::string(len - 2, 'a') + "\"";
            std::string bytes = frame_bytes(1, payload);
            (void)conn.write_all(bytes.data(), bytes.size());
        });
        // For the refused length the script may still be writing, as nobody reads the payload.
        // pipe is declared after fake and so is destroyed before fake's destructor joins that
        // thread.
        auto pipe = connect_discord_pipe();
        ASSERT_TRUE(pipe);
        auto frame = read_ipc_frame(*pipe);
        if (len == kMaxPayload) {
            ASSERT_TRUE(frame) << frame.error();
            EXPECT_EQ(frame->payload.get<std::string>().size(), len - 2);
        } else {
            ASSERT_FALSE(frame);
            EXPECT_EQ(frame.error(), "frame too large");
        }
    }
}

TEST(DiscordPipe, ASilentClientTimesOut) {
    FakeDiscord fake(0, [](Pipe& conn, int) {
        char c;
        (void)conn.read_exact(&c, 1, std::chrono::minutes(2)); // holds the pipe open, says nothing, until the test's byte
    });
    auto pipe = connect_discord_pipe();
    ASSERT_TRUE(pipe);
    auto frame = read_ipc_frame(*pipe, std::chrono::milliseconds(100));
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error(), "timed out");
    // Satisfies the script's read, so its thread can end and be joined by fake's destructor.
    char c = 'x';
    (void)pipe->write_all(&c, 1);
}

// The bound is the whole frame's: a head, then a byte now and then, still times out.
TEST(DiscordPipe, AFrameThatTricklesInTimesOut) {
    // Shared between the test and the script's thread, hence atomic.
    std::atomic<bool> done{false};
    FakeDiscord fake(0, [&](Pipe& conn, int) {
        // Only the 8-byte head is sent, and it announces 100 payload bytes. At one byte every 50
        // ms they would need about 5 seconds, far beyond the 300 ms given below, yet no single gap
        // is longer than that bound. A timeout that restarted with each byte would therefore not
        // fire.
        const std::string head = frame_bytes(kOpFrame, std::string(100, 'x')).substr(0, 8);
        (void)conn.write_all(head.data(), head.size());
        // At most 600 rounds of 50 ms, about 30 seconds, should the test never set done.
        for (int i = 0; i < 600 && !done; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            char c = ' ';
            if (!conn.write_all(&c, 1)) return;
        }
    });
    auto pipe = connect_discord_pipe();
    ASSERT_TRUE(pipe);
    auto frame = read_ipc_frame(*pipe, std::chrono::milliseconds(300));
    // Set before the assertions, so the script stops even when one of them leaves the test early.
    done = true;
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error(), "timed out");
}

// A socket in a folder others may write to could be anyone's: it is never used.
TEST(DiscordPipe, OnlyAPrivateFolderIsSearched) {
    namespace fs = std::filesystem;
    const fs::path dir = testing::runtime_dir();
    // The script does nothing, because this test only asks whether a connection is made at all.
    FakeDiscord fake(0, [](Pipe&, int) {});
    fs::permissions(dir, fs::perms::all, fs::perm_options::replace);
    EXPECT_FALSE(connect_discord_pipe());
    // Back to owner-only access. The same socket is now found, so the refusal above came from the
    // folder's mode; later tests also rely on this folder.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    EXPECT_TRUE(connect_discord_pipe());
}

// Connects and hands over a connection whose handshake succeeded.
DiscordConnection connected() {
    auto pipe = connect_discord_pipe();
    // EXPECT is used because ASSERT only compiles in a function that returns void.
    EXPECT_TRUE(pipe);
    EXPECT_TRUE(discord_handshake(*pipe));
    // The count behind the nonces starts at 0, so the first command on this connection carries
    // "1".
    return DiscordConnection{std::move(*pipe), 0};
}

TEST(DiscordPipe, SetActivityAnswers) {
    struct Case {
        const char* name;
        std::function<void(Pipe&, const std::string& nonce)> answer;
        std::string expect; // "ok" or the error
    };
    auto reply = [](Pipe& p, const Json& j) { (void)write_ipc_frame(p, kOpFrame, j); };
    const Case cases[] = {
        {"answer", [&](Pipe& p, const std::string& n) { reply(p, Json{{"cmd", "SET_ACTIVITY"}, {"nonce", n}}); }, "ok"},
        {"error with a message",
         [&](Pipe& p, const std::string& n) {
             reply(p, Json{{"evt", "ERROR"}, {"nonce", n}, {"data", {{"message", "bad"}}}});
         },
         "Discord rejected the status: bad"},
        {"error without a message",
         [&](Pipe& p, const std::string& n) { reply(p, Json{{"evt", "ERROR"}, {"nonce", n}}); },
         "Discord rejected the status: rejected"},
        {"close", [&](Pipe& p, const std::string&) { (void)write_ipc_frame(p, kOpClose, Json::object()); },
         "Discord closed the connection."},
        {"other nonces, then the answer",
         [&](Pipe& p, const std::string& n) {
             // None of these three matches the command's nonce "1": one is another text, one is
             // the number 1 rather than a string, and one is not an object. The client has to pass
             // over them, and the fourth frame decides the result.
             reply(p, Json{{"nonce", "99"}});
             reply(p, Json{{"nonce", 1}});
             reply(p, Json::array());
             reply(p, Json{{"evt", "ERROR"}, {"nonce", n}});
         },
         "Discord rejected the status: rejected"},
    };
    for (const Case& c : cases) {
        FakeDiscord fake(0, [&](Pipe& conn, int) {
            (void)read_ipc_frame(conn);
            (void)write_ipc_frame(conn, kOpFrame, ready());
            auto cmd = read_ipc_frame(conn);
            if (cmd) c.answer(conn, cmd->payload["nonce"].get<std::string>());
            // Keeps the connection open after the answer, so that the client sees the reply and
            // not a closed pipe. The read ends when the test closes its side, or after 2 seconds.
            char x;
            (void)conn.read_exact(&x, 1, std::chrono::seconds(2));
        });
        DiscordConnection conn = connected();
        auto r = send_set_activity(conn, 77, std::nullopt);
        EXPECT_EQ(r ? std::string("ok") : r.error(), c.expect) << c.name;
        conn.pipe.close();
    }
}

// Uses one fake for two connections. The first gets a ping before its answer and then nine
// unrelated frames; the second gets a plain answer, to show that the nonces start over.
TEST(DiscordPipe, NoncesPingsAndTheEightFrameLimit) {
    std::vector<Json> seen;
    std::mutex mu;
    FakeDiscord fake(0, [&](Pipe& conn, int index) {
        (void)read_ipc_frame(conn);
        (void)write_ipc_frame(conn, kOpFrame, ready());
        for (;;) {
            auto cmd = read_ipc_frame(conn);
            if (!cmd) return;
            {
                std::lock_guard lock(mu);
                seen.push_back(cmd->payload);
            }
            // A pong is recorded but not answered, and it has no nonce to look up.
            if (cmd->opcode == kOpPong) continue;
            const std::string nonce = cmd->payload["nonce"];
            if (index == 0 && nonce == "1") {
                (void)write_ipc_frame(conn, kOpPing, Json{{"p", 5}});
                (void)write_ipc_frame(conn, kOpFrame, Json{{"nonce", nonce}});
            } else if (index == 0) {
                // Nine frames without a nonce, n from 0 to 8. The client gives up looking after
                // eight and reports success, so the frame with n = 8 stays in the pipe.
                for (int i = 0; i < 9; ++i) (void)write_ipc_frame(conn, kOpFrame, Json{{"n", i}});
            } else {
                (void)write_ipc_frame(conn, kOpFrame, Json{{"nonce", nonce}});
            }
        }
    });
    Activity a;
    a.details = "Drifting";
    // Present but empty, so it must show up as an empty object in the JSON and not be left out.
    a.timestamps = ActivityTimestamps{};
    {
        DiscordConnection conn = connected();
        ASSERT_TRUE(send_set_activity(conn, 77, a));
        ASSERT_TRUE(send_set_activity(conn, 77, std::nullopt)); // eight foreign frames: success
        auto ninth = read_ipc_frame(conn.pipe);                  // the ninth was left unread
        ASSERT_TRUE(ninth);
        EXPECT_EQ(ninth->payload, (Json{{"n", 8}}));
    }
    {
        DiscordConnection conn = connected(); // a new connection counts from 1 again
        ASSERT_TRUE(send_set_activity(conn, 77, std::nullopt));
    }
    // Joins the script's thread, so from here on seen is complete and can be read without the
    // lock.
    fake.stop();
    // In order: the activity, the pong, the clear on the first connection, and the clear on the
    // second.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].dump(),
              R"({"cmd":"SET_ACTIVITY","args":{"pid":77,"activity":{"details":"Drifting","timestamps":{}}},"nonce":"1"})");
    EXPECT_EQ(seen[1], (Json{{"p", 5}})); // the pong carries the ping's payload
    EXPECT_EQ(seen[2]["nonce"], "2");
    EXPECT_TRUE(seen[2]["args"]["activity"].is_null());
    EXPECT_EQ(seen[3]["nonce"], "1");
}

TEST(DiscordPresence, ActivityJsonAndCleaning) {
    Activity a;
    // Unset members are left out altogether, not written as null or as empty lists.
    EXPECT_EQ(activity_json(a).dump(), "{}");
    a.buttons.push_back({"A", "https://a"});
    a.assets = ActivityAssets{std::string("logo"), std::nullopt, std::nullopt, std::string("t")};
    EXPECT_EQ(activity_json(a).dump(),
              R"({"assets":{"large_image":"logo","small_text":"t"},"buttons":[{"label":"A","url":"https://a"}]})");

    Activity raw;
    raw.details = "\u3000 x \u00A0";             // one character after trimming: dropped
    raw.state = std::string(200, 's');          // cut to 128
    raw.assets = ActivityAssets{std::string(" logo "), std::string("  Vyre  "), std::nullopt, std::string("é")};
    // Each label is 41 characters long, so the cut at 32 also removes the digit; the third button
    // goes because only two are kept.
    for (int i = 0; i < 3; ++i) raw.buttons.push_back({std::string(40, 'L') + std::to_string(i), "u"});
    raw.buttons[0].label = "  ";
    // Two spaces and 35 letters make 37 characters. The cut at 32 keeps the spaces and 30 letters,
    // which is 62 bytes, so counting bytes would give a different result.
    for (int i = 0; i < 35; ++i) raw.buttons[0].label += "ü";
    Activity c = clean_activity(raw);
    EXPECT_FALSE(c.details);
    EXPECT_EQ(*c.state, std::string(128, 's'));
    EXPECT_EQ(*c.assets->large_image, " logo "); // images are left alone
    EXPECT_EQ(*c.assets->large_text, "Vyre");
    // "é" takes two bytes but is one character, which is below the minimum of two.
    EXPECT_FALSE(c.assets->small_text);
    ASSERT_EQ(c.buttons.size(), 2u);
    std::string thirty;
    for (int i = 0; i < 30; ++i) thirty += "ü";
    EXPECT_EQ(c.buttons[0].label, "  " + thirty); // labels are cut by characters, never trimmed
    EXPECT_EQ(c.buttons[1].label, std::string(32, 'L'));
}

} // namespace
} // namespace ac::discord
