// Telemetry against plain reads and passes of the same data, timed in the same run:
//   1. the history list of 10,000 lines (read, parse, sort, the JSON answer) against a plain read
//      of history.jsonl and against the simdjson reference: the same file read with simdjson's
//      On-Demand parser into the same entries (every member the project's reader keeps), sorted
//      the same way;
//   2. the recording and the drift summary of 144,000 samples against one plain pass that copies
//      the eight values of each sample into eight lists;
//   3. reading a recording of 144,000 samples back against a plain read of its file and against
//      the simdjson reference: the same file read with On-Demand into a Recording (and, for
//      scale, a generic JSON parse of the same text).
// Prints the median of each and the ratios. Without simdjson (libsimdjson-dev) the two references
// are left out.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#if VYRE_HAVE_SIMDJSON
#include "simdjson_reference.hpp"
#endif
#include <ac/core/json.hpp>
#include <ac/telemetry/history.hpp>
#include <ac/telemetry/recording_file.hpp>
#include <vyre/platform/fs.hpp>
#include <vyre/platform/tempdir.hpp>

namespace fs = std::filesystem;
namespace tel = ac::telemetry;
using Clock = std::chrono::steady_clock;

namespace {

template <typename F>
double median_ms(int runs, F&& f) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        f();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// The medians of several pieces of work timed in turn, run by run, so that a change in the
// machine's load or in the state of the memory allocator meets them all alike.
std::vector<double> medians_in_turn(int runs, const std::vector<std::function<void()>>& work) {
    std::vector<std::vector<double>> ms(work.size());
    for (int i = 0; i < runs; ++i)
        for (std::size_t k = 0; k < work.size(); ++k) {
            const auto t0 = Clock::now();
            work[k]();
            ms[k].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
    std::vector<double> out;
    for (auto& v : ms) {
        std::sort(v.begin(), v.end());
        out.push_back(v[v.size() / 2]);
    }
    return out;
}

volatile std::size_t g_sink = 0;

std::vector<tel::TelemetrySample> drive_samples(std::size_t n) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<tel::TelemetrySample> v(n);
    float z = 0;
    for (std::size_t i = 0; i < n; ++i) {
        auto& s = v[i];
        const float t = static_cast<float>(i) * 0.1f;
        s.speed_kmh = 60.0f + 30.0f * std::sin(t * 0.05f) + noise(rng);
        s.gas = 0.5f + 0.4f * std::sin(t);
        s.brake = std::max(0.0f, -std::sin(t));
        s.gear = 3 + static_cast<int>(i / 50 % 3);
        s.steer = 0.3f * std::sin(t * 0.3f);
        const float v_ms = s.speed_kmh / 3.6f;
        const float slip = 0.4f * std::sin(t * 0.2f);
        s.vel_x = v_ms * std::sin(slip);
        s.vel_z = v_ms * std::cos(slip);
        z += v_ms * 0.1f;
        s.pos_b_x = 100.0f + noise(rng);
        s.pos_b_y = 2.0f;
        s.pos_b_z = z;
        s.pos_a_x = 0.0f;
        s.pos_a_y = 100.0f;
        s.pos_a_z = 2.0f;
    }
    return v;
}

std::string history_lines(std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
        tel::Entry e;
        e.at = 1700000000 + static_cast<std::int64_t>(i * 600);
        e.car_id = "ks_bmw_m3_e30_drift";
        e.car_name = "BMW M3 E30 Drift";
        e.track_id = "drift";
        e.layout_id = i % 2 ? std::optional<std::string>("main") : std::nullopt;
        e.track_name = "Drift Track";
        e.mode = "drift";
        e.duration_secs = 900 + i;
        e.drift = tel::DriftScore{static_cast<std::int64_t>(i * 37), 7, 3};
        e.fps = tel::FpsStats{59.87, 41.2, 44.3, 3600, 900.25};
        e.summary = tel::Summary{899.9f, 12.3f, 142.5f, 67.1f, 31.4f, 240.6f, 0.31f, 12.4f, 41, true};
        e.has_telemetry = true;
        text += tel::write_history_entry(e);
        text += '\n';
    }
    return text;
}


} // namespace

int main(int argc, char** argv) {
    int runs = 9;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--runs") runs = std::atoi(argv[i + 1]);
    auto dir = vyre::platform::make_private_temp_dir("vyre-telemetry-bench-");
    if (!dir) {
        std::fprintf(stderr, "no temporary folder: %s\n", dir.error().c_str());
        return 1;
    }
    std::printf("medians of %d runs\n", runs);

    // 1. History.
    const std::string text = history_lines(10'000);
    if (!vyre::platform::write_file_atomic(*dir / "history.jsonl", text)) return 1;
    // What the command does, and the transport after it: the entries read, written as the answer's
    // text, and that text put into the reply.
    const auto list = [&] {
        g_sink = ac::core::dump_json(ac::core::raw_json(tel::history_list_json(tel::read_history(*dir)))).size();
    };
    // The same answer built as a tree of the entries first (as the command once made it), for scale.
    const auto list_tree = [&] {
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const auto& e : tel::read_history(*dir)) out.push_back(tel::entry_json(e));
        g_sink = ac::core::dump_json(out).size();
    };
    const auto read = [&] { g_sink = vyre::platform::read_file(*dir / "history.jsonl")->size(); };
    const auto parse_only = [&] { g_sink = tel::read_history(*dir).size(); };
#if VYRE_HAVE_SIMDJSON
    if (simdjson_history(*dir / "history.jsonl") != tel::read_history(*dir)) {
        std::fprintf(stderr, "the simdjson reference reads other entries than read_history\n");
        return 1;
    }
    const auto simd = [&] { g_sink = simdjson_history(*dir / "history.jsonl").size(); };
    const auto h = medians_in_turn(runs, {list, read, parse_only, list_tree, simd});
#else
    const auto h = medians_in_turn(runs, {list, read, parse_only, list_tree});
#endif
    std::printf("history_list, 10,000 lines (%zu KB): %.2f ms (reading and parsing %.2f ms; the answer built as a "
                "tree instead %.2f ms); plain read %.3f ms; ratio %.1f\n",
                text.size() / 1024, h[0], h[2], h[3], h[1], h[0] / h[1]);
#if VYRE_HAVE_SIMDJSON
    std::printf("  simdjson reference (On-Demand, %s kernel) %.2f ms; ratio history_list %.2f, reading and parsing %.2f "
                "(aim 1.50)\n",
                simdjson_kernel(), h[4], h[0] / h[4], h[2] / h[4]);
#endif

    // 2. Recording and summary.
    const auto samples = drive_samples(tel::kMaxSamples);
    const double build_ms = median_ms(runs, [&] {
        auto r = tel::build_recording(samples);
        auto s = tel::summarize_recording(*r);
        g_sink = r->speed.size() + s.drifts;
    });
    const double pass_ms = median_ms(runs, [&] {
        std::vector<float> l[7];
        std::vector<std::int32_t> gear;
        for (auto& x : l) x.reserve(samples.size());
        gear.reserve(samples.size());
        for (const auto& s : samples) {
            l[0].push_back(s.speed_kmh);
            l[1].push_back(s.vel_x);
            l[2].push_back(s.steer);
            l[3].push_back(s.gas);
            l[4].push_back(s.brake);
            gear.push_back(s.gear);
            l[5].push_back(s.pos_b_x);
            l[6].push_back(s.pos_b_z);
        }
        g_sink = l[0].size() + gear.size();
    });
    std::printf("build_recording + summarize_recording, 144,000 samples: %.2f ms; plain copying pass %.3f ms; ratio %.1f\n",
                build_ms, pass_ms, build_ms / pass_ms);

    // 3. Reading a recording back.
    const auto rec = *tel::build_recording(samples);
    if (!tel::write_recording(*dir, 1, rec)) return 1;
    const fs::path file = tel::session_recording_path(*dir, 1);
    const auto write = [&] { g_sink = tel::recording_to_text(rec).size(); };
    const auto parse = [&] { g_sink = tel::read_recording(*dir, 1)->speed.size(); };
    const auto plain = [&] { g_sink = vyre::platform::read_file(file)->size(); };
    const auto dom = [&] { g_sink = nlohmann::json::parse(*vyre::platform::read_file(file)).size(); };
#if VYRE_HAVE_SIMDJSON
    if (!simdjson_recording(file) || *simdjson_recording(file) != *tel::read_recording(*dir, 1)) {
        std::fprintf(stderr, "the simdjson reference reads another recording than read_recording\n");
        return 1;
    }
    const auto simd_rec = [&] { g_sink = simdjson_recording(file)->speed.size(); };
    const auto r = medians_in_turn(runs, {parse, plain, dom, write, simd_rec});
#else
    const auto r = medians_in_turn(runs, {parse, plain, dom, write});
#endif
    std::printf("read_recording, 144,000 samples (%ju KB): %.2f ms; plain read %.3f ms; ratio %.1f "
                "(generic JSON parse of the same text %.2f ms; writing the text %.2f ms)\n",
                static_cast<std::uintmax_t>(fs::file_size(file) / 1024), r[0], r[1], r[0] / r[1], r[2], r[3]);
#if VYRE_HAVE_SIMDJSON
    std::printf("  simdjson reference (On-Demand, %s kernel) %.2f ms; ratio %.2f (aim 1.50)\n", simdjson_kernel(), r[4],
                r[0] / r[4]);
#endif

    std::error_code ec;
    fs::remove_all(*dir, ec);
    return 0;
}
