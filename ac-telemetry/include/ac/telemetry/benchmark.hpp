#pragma once
// The game's benchmark result files (`benchmarks/acbench_*` in the game's user folder) and how a
// benchmark run's figures are judged.
#include <cstdint>
#include <optional>
#include <string_view>

#include "ac/telemetry/fps_meter.hpp"

namespace ac::telemetry {

struct BenchmarkFigures {
    double avg = 0;
    double min = 0;
    bool operator==(const BenchmarkFigures&) const = default;
};

// The figures of the lines that begin "FPS:" (AVG=<n>, MIN=<n>, a trailing % dropped, later values
// winning); none without an AVG above 0. Only finite decimal numbers count: "inf", "nan" or a
// value too large for 64 bits is passed over like any unreadable token.
std::optional<BenchmarkFigures> parse_benchmark_log(std::string_view text);

// Whether a file name, in ASCII lower case, begins with "acbench_".
bool is_bench_result_file(std::string_view file_name);

// A run's figures from the meter and the result file; none when the run has no usable figures
// (neither source, or less than 10 s measured).
std::optional<FpsStats> combine_run_figures(const std::optional<FpsStats>& meter,
                                            const std::optional<BenchmarkFigures>& file);

// A run holds the target when its average is at least 98 % of it.
bool run_passed(double avg, std::uint32_t target);

} // namespace ac::telemetry
