/*
 * Measures how long servers take to answer, by UDP first and by the time of a TCP connection for
 * those that stay silent. ping_targets runs both and merges the times by position, so results line
 * up with the targets and an empty time means no answer. A UDP round sends probes to all targets
 * from one thread, reads replies in the gaps and then listens for the rest; a second round goes
 * only to targets without a time. The TCP step spreads its blocking connects over up to 32
 * threads.
 */
#include "ac/online/ping.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "ac/online/server.hpp"
#include "vyre/platform/net.hpp"
#include "vyre/platform/thread.hpp"

namespace ac::online {

namespace {

using Clock = std::chrono::steady_clock;
using vyre::platform::Ipv4Endpoint;
using vyre::platform::UdpSocket;

constexpr auto kListenWindow = std::chrono::milliseconds(800);
constexpr auto kReceiveWait = std::chrono::milliseconds(50);
// At 0.3 ms a probe, a pass over 500 targets spends about 150 ms sending.
constexpr auto kProbeGap = std::chrono::nanoseconds(300'000);
constexpr auto kSleepMargin = std::chrono::microseconds(60);
constexpr auto kConnectTimeout = std::chrono::milliseconds(2000);
constexpr std::size_t kReceiveBuffer = 4u << 20; // replies of a whole batch fit while probes go out
constexpr std::size_t kMaxTcpThreads = 32;

// Times are capped at 9999 ms, and a receive time before the send time gives 0 instead of a
// negative count.
std::uint32_t elapsed_ms(Clock::time_point since, Clock::time_point now) {
    if (now < since) return 0;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
    return ms > 9999 ? 9999u : static_cast<std::uint32_t>(ms);
}

std::optional<Ipv4Endpoint> target_endpoint(const std::string& ip, std::uint16_t port) {
    // The text is checked first, so a string that cannot be a host name never reaches the
    // resolver. A target without an endpoint is never probed and keeps an empty time.
    if (!is_server_address(ip)) return std::nullopt;
    return vyre::platform::resolve_ipv4_endpoint(ip, port);
}

struct UdpProbe {
    std::optional<Ipv4Endpoint> to;
    std::optional<Clock::time_point> sent;
    PingTime time;
};

class UdpRound {
public:
    // pending_ counts the targets that have an endpoint but no time yet. It drops by one when
    // read_one stores a time, and listen stops early when it reaches 0.
    UdpRound(const PingUdp& udp, std::vector<UdpProbe>& probes) : udp_(udp), probes_(probes) {
        for (const UdpProbe& p : probes_)
            if (p.to) ++pending_;
    }

    std::size_t pending() const { return pending_; }

    // Reads what has arrived, waiting at most `wait` for the first datagram.
    void read_one(Clock::duration wait) {
        auto d = udp_.receive(buf_, std::chrono::duration_cast<std::chrono::nanoseconds>(wait));
        if (!d) return;
        // The time is taken straight after the receive, before the checks and the search, so their
        // cost does not add to the ping.
        const auto at = udp_.now();
        if (d->truncated || d->size < kPingReplyMin || d->size > kPingReplyMax || buf_[0] != kPingProbe[0]) return;
        for (UdpProbe& p : probes_) {
            if (!p.to || !(*p.to == d->from)) continue;
            // Only the first target at that address is ever considered.
            if (!p.time && p.sent) {
                p.time = elapsed_ms(*p.sent, at);
                --pending_;
            }
            return;
        }
    }

    void send_all() {
        for (UdpProbe& p : probes_) {
            // On the second round this skips targets that already have a time, so only the silent
            // ones are probed again.
            if (!p.to || p.time) continue;
            (void)udp_.send_to(*p.to, kPingProbe);
            p.sent = udp_.now();
            // The gap between probes is spent reading replies, so early answers are timed when
            // they arrive rather than after the last probe.
            // The last stretch is read without sleeping: a sleeping wait overshoots by the
            // system's timer slack, which over 500 probes would add a quarter to the batch.
            const auto until = *p.sent + kProbeGap;
            for (auto now = udp_.now(); now < until; now = udp_.now())
                read_one(until - now > kSleepMargin ? until - now - kSleepMargin : Clock::duration::zero());
        }
    }

    void listen() {
        const auto deadline = udp_.now() + kListenWindow;
        // The wait is cut to what is left of the 800 ms window; with 20 ms left it waits 20 ms,
        // not 50.
        for (auto now = udp_.now(); now < deadline && pending_ > 0; now = udp_.now())
            read_one(std::min<Clock::duration>(kReceiveWait, deadline - now));
    }

private:
    const PingUdp& udp_;
    std::vector<UdpProbe>& probes_;
    std::size_t pending_ = 0;
    std::uint8_t buf_[kPingReplyMax] = {};
};

} // namespace

std::vector<PingTime> ping_servers(const std::vector<std::pair<std::string, std::uint16_t>>& targets) {
    auto sock = UdpSocket::open_any(kReceiveBuffer);
    // Without a socket every time is empty, which sends all targets of ping_targets to the TCP
    // step.
    if (!sock) return std::vector<PingTime>(targets.size());
    PingUdp udp;
    udp.now = [] { return Clock::now(); };
    // These functions hold a reference to the local socket, so `udp` must not be used after this
    // call returns.
    udp.send_to = [&](const Ipv4Endpoint& to, std::span<const std::uint8_t> bytes) { return sock->send_to(to, bytes); };
    udp.receive = [&](std::span<std::uint8_t> buffer, std::chrono::nanoseconds wait) { return sock->receive(buffer, wait); };
    return ping_servers(targets, udp);
}

std::vector<PingTime> ping_servers(const std::vector<std::pair<std::string, std::uint16_t>>& targets, const PingUdp& udp) {
    std::vector<PingTime> out(targets.size());
    std::vector<UdpProbe> probes(targets.size());
    for (std::size_t k = 0; k < targets.size(); ++k) probes[k].to = target_endpoint(targets[k].first, targets[k].second);
    UdpRound round(udp, probes);
    for (int cycle = 0; cycle < 2; ++cycle) {
        if (round.pending() == 0) break;
        round.send_all();
        round.listen();
    }
    for (std::size_t k = 0; k < targets.size(); ++k) out[k] = probes[k].time;
    return out;
}

std::vector<PingTime> tcp_ping_fallback(const std::vector<std::pair<std::string, std::uint16_t>>& targets) {
    std::vector<PingTime> out(targets.size());
    std::mutex mu;
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        vyre::platform::run_thread_start_hook();
        for (;;) {
            // The atomic counter hands each index to exactly one worker, and a worker ends when it
            // draws an index past the last target.
            const std::size_t k = next.fetch_add(1);
            if (k >= targets.size()) return;
            auto to = target_endpoint(targets[k].first, targets[k].second);
            if (!to) continue;
            const auto start = Clock::now();
            if (!vyre::platform::tcp_connect_probe(*to, kConnectTimeout)) continue;
            const std::uint32_t ms = elapsed_ms(start, Clock::now());
            // The lock covers only the store; the connect above can take up to 2 seconds and would
            // otherwise hold up the other workers.
            std::lock_guard lock(mu);
            out[k] = ms;
        }
    };
    {
        // The threads are joined when this block ends, so all times are stored before `out` is
        // returned. With no targets, no thread starts.
        std::vector<std::jthread> threads;
        const std::size_t n = std::min(targets.size(), kMaxTcpThreads);
        threads.reserve(n);
        for (std::size_t k = 0; k < n; ++k) threads.emplace_back(worker);
    }
    return out;
}

std::vector<PingTime> ping_targets(const std::vector<PingTarget>& targets) {
    std::vector<std::pair<std::string, std::uint16_t>> udp;
    udp.reserve(targets.size());
    for (const PingTarget& t : targets) udp.emplace_back(t.ip, t.port);
    std::vector<PingTime> times = ping_servers(udp);
    std::vector<std::size_t> missing;
    std::vector<std::pair<std::string, std::uint16_t>> tcp;
    for (std::size_t k = 0; k < targets.size(); ++k)
        if (!times[k]) {
            // `missing` and `tcp` grow together, so fallback[j] belongs to target missing[j]. If
            // targets 1 and 4 were silent, fallback[1] is written to times[4]. The TCP step
            // connects to cport, not to the UDP port.
            missing.push_back(k);
            tcp.emplace_back(targets[k].ip, targets[k].cport);
        }
    std::vector<PingTime> fallback = tcp_ping_fallback(tcp);
    for (std::size_t j = 0; j < missing.size(); ++j) times[missing[j]] = fallback[j];
    return times;
}

} // namespace ac::online
