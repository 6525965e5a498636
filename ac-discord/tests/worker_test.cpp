/*
 * Runs the worker against a scripted Discord on pipe 0 and checks what it sends, how often, and
 * how long it asks to wait. The worker has its own thread; the test queues commands and polls both
 * ends, namely the activities the fake received and the status, events and waits the worker
 * produced. Most tests record each requested wait but serve it as 20 ms, so a 15-second retry
 * comes almost at once. As both sides advance on their own, a test waits for a condition before
 * relying on it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ac/discord/worker.hpp"
#include "fake_discord.hpp"
#include "vyre/testing/eventually.hpp"

namespace ac::discord {
namespace {

using namespace std::chrono_literals;
using testing::FakeDiscord;

using vyre::testing::eventually;

// A Discord client that records every SET_ACTIVITY and answers it, unless told to drop the
// connection at the next one.
struct RecordingDiscord {
    struct Sent {
        // Index of the connection the command came in on, with 0 for the first; a reconnect shows
        // up as 1.
        int connection;
        std::string nonce;
        Json activity;
    };
    std::mutex mu;
    std::vector<Sent> sent;
    std::atomic<bool> drop_next{false};
    // Declared after the data its script uses: the members above exist before the thread starts,
    // and fake is destroyed, and its thread joined, before they are.
    FakeDiscord fake{0, [this](Pipe& conn, int index) {
                         (void)read_ipc_frame(conn);
                         (void)write_ipc_frame(conn, kOpFrame, testing::ready());
                         for (;;) {
                             auto cmd = read_ipc_frame(conn);
                             if (!cmd) return;
                             // The exchange resets the flag, so just one command is lost. It is
                             // neither recorded nor answered, and the sender finds the connection
                             // ended.
                             if (drop_next.exchange(false)) return;
                             {
                                 std::lock_guard lock(mu);
                                 sent.push_back({index, cmd->payload["nonce"], cmd->payload["args"]["activity"]});
                             }
                             (void)write_ipc_frame(conn, kOpFrame, Json{{"nonce", cmd->payload["nonce"]}});
                         }
                     }};
    std::size_t count() {
        std::lock_guard lock(mu);
        return sent.size();
    }
    // Returns a copy, since the script's thread may grow the vector as soon as the lock is
    // released.
    Sent at(std::size_t i) {
        std::lock_guard lock(mu);
        return sent.at(i);
    }
};

// A worker on a thread of the test, its waits cut short (the test's clock) and recorded.
struct WorkerRun {
    std::shared_ptr<CommandChannel> channel = std::make_shared<CommandChannel>();
    std::shared_ptr<SharedStatus> status = std::make_shared<SharedStatus>();
    std::mutex mu;
    std::vector<Json> events;
    std::vector<std::chrono::seconds> waits;
    std::thread thread;

    WorkerRun() {
        WorkerOptions o;
        o.pid = 4242;
        o.emit = [this](const Json& j) {
            std::lock_guard lock(mu);
            events.push_back(j);
        };
        // Notes the wait the worker asked for, then waits 20 ms at most whatever t is. A queued
        // command still comes through at once.
        o.wait = [this](CommandChannel& ch, std::chrono::seconds t) {
            {
                std::lock_guard lock(mu);
                waits.push_back(t);
            }
            return ch.receive_for(20ms);
        };
        // Started last, when all the members the callbacks reach through this have been built.
        thread = std::thread([this, o] { run_discord_worker(channel, status, o); });
    }
    ~WorkerRun() { stop(); }
    void stop() {
        // Makes a second call harmless: a test may stop the worker itself, and the destructor then
        // finds nothing to join.
        if (!thread.joinable()) return;
        channel->send(StopCommand{});
        thread.join();
    }
    std::vector<Json> events_copy() {
        std::lock_guard lock(mu);
        return events;
    }
    std::chrono::seconds last_wait() {
        std::lock_guard lock(mu);
        // Zero stands for no wait so far; it equals neither of the two waits the tests look for.
        return waits.empty() ? 0s : waits.back();
    }
};

Activity activity(const std::string& details) {
    Activity a;
    a.details = details;
    return a;
}

TEST(DiscordWorker, WithoutDiscordItRetriesEvery15SecondsAndAnnouncesNothing) {
    testing::runtime_dir();
    WorkerRun w;
    // A recorded wait of 15 seconds shows that at least one attempt has already failed.
    ASSERT_TRUE(eventually([&] { return w.last_wait() == 15s; }));
    std::this_thread::sleep_for(100ms); // several attempts find no pipe
    EXPECT_EQ(serialize_discord_status(w.status->get()).dump(),
              R"({"configured":true,"enabled":true,"connected":false,"user":null,"error":null})");
    EXPECT_TRUE(w.events_copy().empty());
    // A Discord that starts later is found by the next attempt.
    RecordingDiscord discord;
    ASSERT_TRUE(eventually([&] { return w.status->get().connected; }));
    ASSERT_TRUE(eventually([&] { return discord.count() == 1; }));
    EXPECT_TRUE(discord.at(0).activity.is_null()); // nothing asked yet: a clear
    // The first event is the successful connection, so none of the failed attempts before it was
    // announced.
    EXPECT_EQ(w.events_copy().front().dump(),
              R"({"configured":true,"enabled":true,"connected":true,"user":{"id":"42","username":"drifter","display_name":null,"avatar_url":null},"error":null})");
    EXPECT_TRUE(eventually([&] { return w.last_wait() == 3600s; }));
    w.stop();
}

TEST(DiscordWorker, EqualUpdatesAreSentOnceAndAFailedSendIsResentAfterReconnecting) {
    RecordingDiscord discord;
    WorkerRun w;
    // The clear sent on connecting is the first record and uses nonce "1", which is why the update
    // below carries "2".
    ASSERT_TRUE(eventually([&] { return discord.count() == 1; }));
    w.channel->send(UpdateCommand{activity("Picking a car")});
    w.channel->send(UpdateCommand{activity("Picking a car")});
    ASSERT_TRUE(eventually([&] { return discord.count() == 2; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(discord.count(), 2u);
    EXPECT_EQ(discord.at(1).nonce, "2");

    // Set before the update is queued, so that the update is the command that gets lost.
    discord.drop_next = true;
    w.channel->send(UpdateCommand{activity("Tuning the setup")});
    // The send fails, the status says so while keeping the user, the next pass reconnects and
    // sends the same presence again with the nonce from 1.
    ASSERT_TRUE(eventually([&] { return discord.count() == 3; }));
    // The lost command was not recorded, so the third record is already the repeat on the second
    // connection.
    auto resent = discord.at(2);
    EXPECT_EQ(resent.connection, 1);
    EXPECT_EQ(resent.nonce, "1");
    EXPECT_EQ(resent.activity.dump(), R"({"details":"Tuning the setup"})");
    // Looked for in the recorded events, because by now the status may show the new connection
    // again.
    bool saw_failure = false;
    for (const Json& e : w.events_copy())
        if (!e["connected"].get<bool>() && e["error"] == "the pipe was closed" && !e["user"].is_null()) saw_failure = true;
    EXPECT_TRUE(saw_failure);
    EXPECT_TRUE(eventually([&] { return w.status->get().connected && !w.status->get().error; }));
}

TEST(DiscordWorker, SwitchedOffItClearsAndStaysQuietUntilSwitchedOn) {
    RecordingDiscord discord;
    WorkerRun w;
    ASSERT_TRUE(eventually([&] { return discord.count() == 1; }));
    w.channel->send(UpdateCommand{activity("In the menus")});
    ASSERT_TRUE(eventually([&] { return discord.count() == 2; }));

    w.channel->send(SetEnabledCommand{false});
    ASSERT_TRUE(eventually([&] { return !w.status->get().connected; }));
    // Needs no polling: the worker waits for the answer to its clear before it reports being
    // disconnected, and the fake records a command before answering it.
    EXPECT_EQ(discord.count(), 3u);
    EXPECT_TRUE(discord.at(2).activity.is_null()); // the clear before closing
    EXPECT_FALSE(w.status->get().enabled);
    EXPECT_TRUE(eventually([&] { return w.last_wait() == 3600s; }));
    // The worker keeps this activity but has no connection to send it on, so neither count may
    // move during the next 100 ms.
    w.channel->send(UpdateCommand{activity("Latest")});
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(discord.count(), 3u);
    EXPECT_EQ(discord.fake.connections(), 1);

    w.channel->send(SetEnabledCommand{true});
    // Switching on opens a second connection and sends the activity kept meanwhile, with no new
    // update needed.
    ASSERT_TRUE(eventually([&] { return discord.count() == 4; }));
    EXPECT_EQ(discord.at(3).activity.dump(), R"({"details":"Latest"})");
    EXPECT_EQ(discord.fake.connections(), 2);
}

TEST(DiscordWorker, StopClearsThePresenceAndTheLongTextsAreCleaned) {
    RecordingDiscord discord;
    WorkerRun w;
    ASSERT_TRUE(eventually([&] { return discord.count() == 1; }));
    Activity a = activity(std::string(200, 'd'));
    for (int i = 0; i < 3; ++i) a.buttons.push_back({"b" + std::to_string(i), "https://x"});
    w.channel->send(UpdateCommand{a});
    ASSERT_TRUE(eventually([&] { return discord.count() == 2; }));
    // The 200 letters are cut to 128 on the way out, and two of the three buttons remain.
    EXPECT_EQ(discord.at(1).activity["details"].get<std::string>().size(), 128u);
    EXPECT_EQ(discord.at(1).activity["buttons"].size(), 2u);
    w.stop();
    ASSERT_TRUE(eventually([&] { return discord.count() == 3; }));
    EXPECT_TRUE(discord.at(2).activity.is_null());
}

TEST(DiscordWorker, ARefusedHandshakeIsReportedAndTheReleasedHandleStopsTheWorker) {
    FakeDiscord refusing(0, [](Pipe& conn, int) {
        (void)read_ipc_frame(conn);
        (void)write_ipc_frame(conn, kOpClose, Json{{"message", "Invalid Client ID"}});
    });
    std::vector<Json> events;
    std::mutex mu;
    // No wait is set here, so the worker uses the real queue wait. The refusal still shows
    // quickly, because the first attempt comes before any wait.
    WorkerOptions o;
    o.emit = [&](const Json& j) {
        std::lock_guard lock(mu);
        events.push_back(j);
    };
    // Atomic because the worker's thread writes it while the test reads it; the default id means
    // that the hook has not run.
    std::atomic<std::thread::id> started_on{};
    o.on_thread_start = [&] { started_on = std::this_thread::get_id(); };
    auto handle = start_discord_worker(o);
    ASSERT_TRUE(eventually([&] { return handle->status().error.has_value(); }));
    EXPECT_NE(started_on.load(), std::thread::id{}); // the start hook ran, on the worker's own thread
    EXPECT_NE(started_on.load(), std::this_thread::get_id());
    EXPECT_EQ(*handle->status().error, "Discord refused the connection: Invalid Client ID");
    EXPECT_FALSE(handle->status().connected);
    handle.reset(); // sends Stop
}

} // namespace
} // namespace ac::discord
