/*
 * Samples a packet counter from a shared page at a steady interval and turns its progress into
 * frame rates, one per completed window. The loop runs until its stop flag is set, then passes the
 * rates and totals to the summary step, which works out the average, minimum and low one percent.
 * Starting hands that loop to a meter under a fixed name, and stopping reports nothing when no
 * window was completed. The two JSON functions write the figures and read them back, refusing an
 * object with a missing or mistyped member.
 */
#include "ac/telemetry/fps_meter.hpp"

#include <algorithm>
#include <chrono>

namespace ac::telemetry {

using namespace std::chrono_literals;
using ns = std::chrono::nanoseconds;

namespace {
constexpr ns kWarmUp = 3s;
constexpr ns kWindow = 250ms;
constexpr ns kPoll = 250ms;
constexpr ns kRetry = 1s;

double secs(ns d) { return static_cast<double>(d.count()) / 1e9; }
} // namespace

nlohmann::ordered_json fps_stats_json(const FpsStats& s) {
    nlohmann::ordered_json o;
    o["avg"] = s.avg;
    o["min"] = s.min;
    o["low_1pct"] = s.low_1pct;
    o["windows"] = s.windows;
    o["seconds"] = s.seconds;
    return o;
}

std::optional<FpsStats> fps_stats_from_json(const nlohmann::ordered_json& v) {
    if (!v.is_object()) return std::nullopt;
    FpsStats s;
    for (auto [key, field] : {std::pair{"avg", &s.avg}, {"min", &s.min}, {"low_1pct", &s.low_1pct}, {"seconds", &s.seconds}}) {
        auto it = v.find(key);
        if (it == v.end() || !it->is_number()) return std::nullopt;
        *field = it->get<double>();
    }
    auto w = v.find("windows");
    if (w == v.end()) return std::nullopt;
    // Accepts only whole numbers from 0 to 4294967295, so -1, 3.0 or a larger count fails the
    // whole read.
    if (w->is_number_unsigned() && w->get<std::uint64_t>() <= 0xFFFFFFFFull) s.windows = static_cast<std::uint32_t>(w->get<std::uint64_t>());
    else if (w->is_number_integer() && w->get<std::int64_t>() >= 0 && w->get<std::int64_t>() <= 0xFFFFFFFFll) s.windows = static_cast<std::uint32_t>(w->get<std::int64_t>());
    else return std::nullopt;
    return s;
}

FpsStats summarize_fps_windows(const std::vector<double>& rates, double total_frames, double total_seconds) {
    FpsStats s;
    const std::size_t n = rates.size();
    if (n == 0) return s;
    std::vector<double> sorted = rates;
    std::sort(sorted.begin(), sorted.end());
    // Below 200 windows m is 1 and low_1pct equals min; with 250 windows it is the mean of the two
    // lowest rates.
    const std::size_t m = std::max<std::size_t>(1, n / 100);
    double sum = 0;
    for (std::size_t i = 0; i < m; ++i) sum += sorted[i];
    s.low_1pct = sum / static_cast<double>(m);
    s.min = sorted.front();
    s.seconds = total_seconds;
    // Frames over time weights each window by its length, which a plain mean of the rates would
    // not do.
    s.avg = total_seconds > 0 ? total_frames / total_seconds : 0;
    s.windows = static_cast<std::uint32_t>(std::min<std::size_t>(n, 0xFFFFFFFFu));
    return s;
}

FpsStats fps_meter_loop(const std::atomic<bool>& stop, const Timing& timing) {
    const ns start = timing.now();
    std::vector<double> rates;
    double total_frames = 0;
    ns total_time{0};
    if (stop.load()) return summarize_fps_windows(rates, 0, 0);

    std::optional<SharedPage> page;
    struct Poll {
        std::int32_t packet;
        ns at;
    };
    std::optional<Poll> previous;
    ns live{0};
    double window_frames = 0;
    ns window_time{0};
    auto drop_window = [&] {
        window_frames = 0;
        window_time = ns{0};
    };

    for (;;) {
        // Once opened, the page is kept until the loop ends; until then the open is tried again
        // after each kRetry.
        if (!page) {
            page = timing.open_page(kGraphicsPage, 8);
            timing.sleep(page ? kPoll : kRetry);
        } else {
            const auto p = page->read<std::int32_t>(graphics::kPacketId);
            const auto s = page->read<std::int32_t>(graphics::kStatus);
            const ns e = std::max(ns{0}, timing.now() - start);
            const auto before = std::exchange(previous, Poll{p, e});
            if (before) {
                // The clock went backwards, so the partial window cannot be timed; the new reading
                // is already the baseline for the next step.
                if (e < before->at) {
                    drop_window();
                } else {
                    const ns d = e - before->at;
                    // Widened before subtracting, because the difference of two 32-bit counters
                    // may not fit in 32 bits.
                    const std::int64_t k = static_cast<std::int64_t>(p) - static_cast<std::int64_t>(before->packet);
                    if ((s == kStatusReplay || s == kStatusLive) && k > 0 && d > ns{0}) {
                        // Warm-up adds up over the whole run and drop_window leaves it alone, so a
                        // pause does not start it again.
                        live += d;
                        if (live > kWarmUp) {
                            // Two packet steps count as one frame: 30 steps in 250 ms give 15
                            // frames, a rate of 60.
                            window_frames += static_cast<double>(k) * 0.5;
                            window_time += d;
                            if (window_time >= kWindow) {
                                rates.push_back(window_frames / secs(window_time));
                                total_frames += window_frames;
                                total_time += window_time;
                                drop_window();
                            }
                        }
                    } else {
                        // A pause or a stalled counter discards the partial window, so the totals
                        // cover completed windows only.
                        drop_window();
                    }
                }
            }
            timing.sleep(kPoll);
        }
        if (stop.load()) return summarize_fps_windows(rates, total_frames, secs(total_time));
    }
}

FpsMeter start_fps_meter(Timing timing) {
    return FpsMeter::start("vizido-fps", [timing = std::move(timing)](const std::atomic<bool>& stop) {
        return fps_meter_loop(stop, timing);
    });
}

std::optional<FpsStats> stop_fps_meter(FpsMeter& meter) {
    auto stats = meter.stop();
    if (!stats || stats->windows == 0) return std::nullopt;
    return stats;
}

} // namespace ac::telemetry
