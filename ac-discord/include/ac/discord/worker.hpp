#pragma once
// The presence worker: the one thread ("discord") that owns the link to the Discord client for the
// whole run. Others send it commands through its channel and read its status; every change of the
// status is announced through `emit` (the "discord-status" event).
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "ac/discord/client.hpp"

namespace ac::discord {

struct DiscordStatus {
    bool configured = true;
    bool enabled = true;
    bool connected = false;
    std::optional<DiscordUser> user;
    std::optional<std::string> error;
    bool operator==(const DiscordStatus&) const = default;
};

Json serialize_discord_status(const DiscordStatus& s);

// What `discord_info` answers while no worker exists.
inline DiscordStatus standby_discord_status() { return DiscordStatus{false, false, false, std::nullopt, std::nullopt}; }

struct UpdateCommand {
    std::optional<Activity> activity;
};
struct SetEnabledCommand {
    bool enabled = true;
};
struct StopCommand {};
using DiscordCommand = std::variant<UpdateCommand, SetEnabledCommand, StopCommand>;

// An unbounded channel with many senders and one receiver. Sending never waits.
class CommandChannel {
public:
    void send(DiscordCommand c);
    // The next command, or none when `timeout` passed first.
    std::optional<DiscordCommand> receive_for(std::chrono::milliseconds timeout);

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<DiscordCommand> queue_;
};

// The status shared between the worker (its only writer) and readers.
class SharedStatus {
public:
    DiscordStatus get() const;
    // Applies `change` under the lock; when the record changed, `emit` receives its JSON form
    // while the lock is still held (so events leave in the order of the changes).
    void apply(const std::function<void(DiscordStatus&)>& change, const std::function<void(const Json&)>& emit);

private:
    mutable std::mutex mu_;
    DiscordStatus status_;
};

struct WorkerOptions {
    // Receives the status's JSON form at every change.
    std::function<void(const Json&)> emit;
    // Waits for the next command at most `timeout` (15 s without a connection, else 3,600 s);
    // tests replace the wait to run the loop on their own clock.
    std::function<std::optional<DiscordCommand>(CommandChannel&, std::chrono::seconds timeout)> wait;
    std::uint32_t pid = 0; // 0: this process's id
    // Runs first on the worker's thread (the program gives it its crash-time signal stack).
    std::function<void()> on_thread_start{};
};

// The rest of the program's end of the worker. Releasing the last copy stops the worker.
class DiscordHandle {
public:
    DiscordHandle(std::shared_ptr<CommandChannel> channel, std::shared_ptr<SharedStatus> status)
        : channel_(std::move(channel)), status_(std::move(status)) {}
    ~DiscordHandle();
    DiscordHandle(const DiscordHandle&) = delete;
    DiscordHandle& operator=(const DiscordHandle&) = delete;

    void send(DiscordCommand c) { channel_->send(std::move(c)); }
    DiscordStatus status() const { return status_->get(); }

private:
    std::shared_ptr<CommandChannel> channel_;
    std::shared_ptr<SharedStatus> status_;
};

// Cleans a copy before it is sent: texts trimmed of Unicode white space, cut to 128 characters and
// dropped when shorter than 2; at most two buttons, labels cut to 32 characters.
Activity clean_activity(Activity a);

// The thread body; returns on Stop.
void run_discord_worker(std::shared_ptr<CommandChannel> channel, std::shared_ptr<SharedStatus> status,
                        WorkerOptions options);

// Starts the worker thread "discord" (detached: the program never waits for its final clear).
// A thread that cannot be started is ignored; commands sent to it are then lost.
std::shared_ptr<DiscordHandle> start_discord_worker(WorkerOptions options);

} // namespace ac::discord
