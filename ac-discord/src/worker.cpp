/*
 * Keeps a Discord presence up to date from one thread that owns the connection. Callers push
 * commands into a queue; before each wait for the next command, the loop brings the connection in
 * line with the enabled flag and then sends the wanted activity if a send is pending. Outcomes go
 * into a status guarded by a mutex, which other threads copy out, and a real change in it is also
 * emitted as JSON. Releasing the handle queues a stop, which clears the presence and ends the
 * loop.
 */
#include "ac/discord/worker.hpp"

#include <thread>

#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include "vyre/platform/thread.hpp"

namespace ac::discord {

Json serialize_discord_status(const DiscordStatus& s) {
    Json o = Json::object();
    o["configured"] = s.configured;
    o["enabled"] = s.enabled;
    o["connected"] = s.connected;
    o["user"] = s.user ? serialize_discord_user(*s.user) : Json(nullptr);
    o["error"] = s.error ? Json(*s.error) : Json(nullptr);
    return o;
}

void CommandChannel::send(DiscordCommand c) {
    {
        std::lock_guard lock(mu_);
        queue_.push_back(std::move(c));
    }
    // Notified after the lock is released, so the woken receiver does not run straight into a held
    // mutex.
    cv_.notify_one();
}

std::optional<DiscordCommand> CommandChannel::receive_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    // The predicate covers a command queued before the wait began as well as spurious wakeups;
    // nullopt means the time ran out with the queue still empty.
    if (!cv_.wait_for(lock, timeout, [&] { return !queue_.empty(); })) return std::nullopt;
    DiscordCommand c = std::move(queue_.front());
    queue_.pop_front();
    return c;
}

DiscordStatus SharedStatus::get() const {
    std::lock_guard lock(mu_);
    return status_;
}

// The callback runs with the lock held, so events leave in the order of the changes. It should be
// short and must not call back into this object.
void SharedStatus::apply(const std::function<void(DiscordStatus&)>& change, const std::function<void(const Json&)>& emit) {
    std::lock_guard lock(mu_);
    const DiscordStatus before = status_;
    change(status_);
    if (status_ != before && emit) emit(serialize_discord_status(status_));
}

// Only queues the stop and does not wait for the thread, which holds its own references to the
// channel and the status.
DiscordHandle::~DiscordHandle() { channel_->send(StopCommand{}); }

namespace {

// Splits UTF-8 text into its scalar values' byte ranges (invalid bytes count as one each).
std::vector<std::pair<std::size_t, std::size_t>> scalars(const std::string& s, std::vector<UChar32>* cps = nullptr) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    int32_t i = 0;
    const auto n = static_cast<int32_t>(s.size());
    while (i < n) {
        const int32_t start = i;
        UChar32 c;
        // U8_NEXT moves i past one character and sets c negative for an invalid sequence. "aü"
        // gives the ranges (0,1) and (1,3).
        U8_NEXT(p, i, n, c);
        out.emplace_back(start, i);
        if (cps) cps->push_back(c);
    }
    return out;
}

// Cuts by characters, not bytes, so no UTF-8 sequence is split. The limit must be at least 1, as
// the cut falls at the end of part limit - 1.
std::string first_chars(const std::string& s, std::size_t limit) {
    auto parts = scalars(s);
    if (parts.size() <= limit) return s;
    return s.substr(0, parts[limit - 1].second);
}

std::optional<std::string> clean_text(const std::optional<std::string>& v) {
    if (!v) return std::nullopt;
    std::vector<UChar32> cps;
    auto parts = scalars(*v, &cps);
    // b and e index characters, not bytes. Invalid bytes have a negative code and so are never
    // trimmed.
    std::size_t b = 0, e = parts.size();
    while (b < e && cps[b] >= 0 && u_isUWhiteSpace(cps[b])) ++b;
    while (e > b && cps[e - 1] >= 0 && u_isUWhiteSpace(cps[e - 1])) --e;
    // Text of one character or none is dropped, so " x " (b = 1, e = 2) gives nullopt.
    // All-whitespace text ends here too, which keeps the indexes below in range.
    if (e - b < 2) return std::nullopt;
    if (e - b > 128) e = b + 128;
    return v->substr(parts[b].first, parts[e - 1].second - parts[b].first);
}

class Worker {
public:
    Worker(std::shared_ptr<CommandChannel> channel, std::shared_ptr<SharedStatus> status, WorkerOptions o)
        : channel_(std::move(channel)), status_(std::move(status)), opt_(std::move(o)) {
        if (!opt_.wait)
            opt_.wait = [](CommandChannel& ch, std::chrono::seconds t) {
                return ch.receive_for(std::chrono::duration_cast<std::chrono::milliseconds>(t));
            };
        if (opt_.pid == 0) opt_.pid = static_cast<std::uint32_t>(::getpid());
    }

    void run() {
        for (;;) {
            connect_step();
            send_step();
            // Without a connection the client is looked for again every 15 seconds; otherwise only
            // a command can bring new work, so the wait is long.
            const auto timeout = (enabled_ && !conn_) ? std::chrono::seconds(15) : std::chrono::seconds(3600);
            auto cmd = opt_.wait(*channel_, timeout);
            if (!cmd) continue;
            if (std::holds_alternative<StopCommand>(*cmd)) break;
            if (auto* se = std::get_if<SetEnabledCommand>(&*cmd)) {
                enabled_ = se->enabled;
                change([&](DiscordStatus& s) { s.enabled = se->enabled; });
                pending_ = true;
            } else if (auto* up = std::get_if<UpdateCommand>(&*cmd)) {
                // An equal activity is not sent again. A failed send needs no repeat of the
                // command, because pending_ is still set from before.
                if (up->activity != desired_) {
                    desired_ = up->activity;
                    pending_ = true;
                }
            }
        }
        if (conn_) {
            (void)send_set_activity(*conn_, opt_.pid, std::nullopt);
            conn_.reset();
        }
    }

private:
    void change(const std::function<void(DiscordStatus&)>& fn) { status_->apply(fn, opt_.emit); }

    void connect_step() {
        if (!conn_ && enabled_) {
            auto pipe = connect_discord_pipe();
            if (!pipe) {
                // A client that is not running is a normal state, so the error is cleared rather
                // than set. Repeated attempts leave the status equal and emit nothing.
                change([](DiscordStatus& s) {
                    s.connected = false;
                    s.error.reset();
                });
                return;
            }
            auto hs = discord_handshake(*pipe);
            if (!hs) {
                pipe->close();
                change([&](DiscordStatus& s) { s.error = hs.error(); });
                return;
            }
            conn_.emplace();
            conn_->pipe = std::move(*pipe);
            change([&](DiscordStatus& s) {
                s.connected = true;
                s.user = *hs;
                s.error.reset();
            });
            // A new connection has been told nothing yet, so the wanted activity goes out even if
            // it has not changed.
            pending_ = true;
        } else if (conn_ && !enabled_) {
            (void)send_set_activity(*conn_, opt_.pid, std::nullopt);
            conn_.reset();
            change([](DiscordStatus& s) { s.connected = false; });
        }
    }

    void send_step() {
        if (!pending_ || !conn_) return;
        // Cleaning works on a copy; desired_ keeps the raw text that later updates are compared
        // with. No wanted activity sends nullopt, which clears the presence.
        std::optional<Activity> cleaned;
        if (desired_) cleaned = clean_activity(*desired_);
        auto sent = send_set_activity(*conn_, opt_.pid, cleaned);
        if (!sent) {
            // pending_ stays true here, so the same activity is sent once a later pass has
            // reconnected.
            conn_.reset();
            change([&](DiscordStatus& s) {
                s.connected = false;
                s.error = sent.error();
            });
            return;
        }
        change([](DiscordStatus& s) { s.error.reset(); });
        pending_ = false;
    }

    std::shared_ptr<CommandChannel> channel_;
    std::shared_ptr<SharedStatus> status_;
    WorkerOptions opt_;
    bool enabled_ = true;
    std::optional<DiscordConnection> conn_;
    std::optional<Activity> desired_;
    // Starts true, so the first connection sends a clear even before any update has arrived.
    bool pending_ = true;
};

} // namespace

Activity clean_activity(Activity a) {
    a.details = clean_text(a.details);
    a.state = clean_text(a.state);
    if (a.assets) {
        a.assets->large_text = clean_text(a.assets->large_text);
        a.assets->small_text = clean_text(a.assets->small_text);
    }
    if (a.buttons.size() > 2) a.buttons.resize(2);
    for (ActivityButton& b : a.buttons) b.label = first_chars(b.label, 32);
    return a;
}

void run_discord_worker(std::shared_ptr<CommandChannel> channel, std::shared_ptr<SharedStatus> status,
                        WorkerOptions options) {
    try {
        Worker(std::move(channel), std::move(status), std::move(options)).run();
    } catch (...) {
        // The presence is a nicety: a failure inside ends the worker, never the program.
    }
}

std::shared_ptr<DiscordHandle> start_discord_worker(WorkerOptions options) {
    auto channel = std::make_shared<CommandChannel>();
    auto status = std::make_shared<SharedStatus>();
    try {
        std::thread([channel, status, options = std::move(options)]() mutable {
            vyre::platform::set_current_thread_name("discord");
            // Runs on the worker's own thread, before the first connection attempt.
            if (options.on_thread_start) options.on_thread_start();
            run_discord_worker(channel, status, std::move(options));
        }).detach();
    } catch (const std::system_error&) {
        // No worker: the handle still takes commands, which are lost.
    }
    return std::make_shared<DiscordHandle>(channel, status);
}

} // namespace ac::discord
