/*
 * Pins down how benchmark figures are obtained and judged: reading them from the log text,
 * recognising result files by name, merging them with the meter's own measurement, and deciding
 * whether a run reached its target. Tables and boundary values carry the rules.
 */
#include "ac/telemetry/benchmark.hpp"

#include <gtest/gtest.h>

namespace ac::telemetry {
namespace {

TEST(Benchmark, ParseResultTable) {
    // An average that is missing, zero or not finite gives no result, while a missing minimum
    // reads as 0. Each key keeps its last usable value across lines: AVG=10 MIN=1 AVG=20, then
    // MIN=5, gives 20 and 5.
    struct Case {
        const char* name;
        std::string text;
        std::optional<BenchmarkFigures> want;
    } cases[] = {
        {"avg min max", "Benchmark\nFPS: AVG=143.5 MIN=88% MAX=200\n", BenchmarkFigures{143.5, 88}},
        {"avg 0", "FPS: AVG=0 MIN=10\n", std::nullopt},
        {"no avg", "FPS: MIN=10 MAX=20\n", std::nullopt},
        {"later values win", "FPS: AVG=10 MIN=1 AVG=20\nFPS: MIN=5\n", BenchmarkFigures{20, 5}},
        {"CRLF", "x\r\nFPS: AVG=60.5 MIN=40\r\n", BenchmarkFigures{60.5, 40}},
        {"FPS: not first", "Result FPS: AVG=60\n", std::nullopt},
        {"indented, tabs and Unicode spaces", " \t\xC2\xA0" "FPS:\tAVG=61\xE2\x80\x83MIN=30%%\n", BenchmarkFigures{61, 30}},
        {"lower-case key", "FPS: avg=60\n", std::nullopt},
        {"min without avg line", "FPS: MIN=5\nFPS: AVG=7\n", BenchmarkFigures{7, 5}},
        {"no min", "FPS: AVG=7", BenchmarkFigures{7, 0}},
        {"inf", "FPS: AVG=inf MIN=1\n", std::nullopt},
        {"nan", "FPS: AVG=nan\n", std::nullopt},
        {"1e999", "FPS: AVG=1e999\n", std::nullopt},
        {"inf does not replace an earlier value", "FPS: AVG=50 AVG=inf\n", BenchmarkFigures{50, 0}},
        {"exponent and sign", "FPS: AVG=+1.2e2 MIN=-3\n", BenchmarkFigures{120, -3}},
        {"token without =", "FPS: AVG 60 AVG=70=\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_benchmark_log(c.text), c.want) << c.name;
}

TEST(Benchmark, ResultFileNames) {
    EXPECT_TRUE(is_bench_result_file("acbench_1.txt"));
    EXPECT_TRUE(is_bench_result_file("ACBench_2024.TXT"));
    // The prefix alone is enough; neither a number nor an extension is required.
    EXPECT_TRUE(is_bench_result_file("acbench_"));
    EXPECT_FALSE(is_bench_result_file("acbench"));
    EXPECT_FALSE(is_bench_result_file("x_acbench_1"));
    // The literal is split because c is a hex digit and would otherwise be read as part of the
    // \xff escape.
    EXPECT_FALSE(is_bench_result_file("\xff" "cbench_1"));
}

TEST(Benchmark, CombiningTable) {
    const FpsStats meter{70.0, 40.0, 45.0, 48, 12.0};
    const BenchmarkFigures file{65.5, 30.0};
    // The file supplies just the average, 65.5; the other four figures stay the meter's.
    EXPECT_EQ(combine_run_figures(meter, file), (FpsStats{65.5, 40.0, 45.0, 48, 12.0}));
    // Without a meter the file's minimum also stands in for the one percent low, with 0 windows
    // and 10 seconds.
    EXPECT_EQ(combine_run_figures(std::nullopt, file), (FpsStats{65.5, 30.0, 30.0, 0, 10.0}));
    EXPECT_EQ(combine_run_figures(meter, std::nullopt), meter);
    EXPECT_EQ(combine_run_figures(std::nullopt, std::nullopt), std::nullopt);
    // Less than 10 s measured counts for nothing, even with a result file.
    const FpsStats short_meter{70.0, 40.0, 45.0, 20, 5.0};
    EXPECT_EQ(combine_run_figures(short_meter, std::nullopt), std::nullopt);
    EXPECT_EQ(combine_run_figures(short_meter, file), std::nullopt);
    // Exactly 10 seconds is still long enough.
    EXPECT_EQ(combine_run_figures(FpsStats{70, 40, 45, 40, 10.0}, std::nullopt)->seconds, 10.0);
}

TEST(Benchmark, PassingIsNinetyEightPercent) {
    // 98% of 60 is 58.8, and meeting the limit exactly passes.
    EXPECT_TRUE(run_passed(58.8, 60));
    EXPECT_FALSE(run_passed(58.79, 60));
    EXPECT_TRUE(run_passed(59.0, 60));
    // A rate that is not a number must fail, whatever the target.
    EXPECT_FALSE(run_passed(std::numeric_limits<double>::quiet_NaN(), 30));
    EXPECT_TRUE(run_passed(490.0, 500));
}

} // namespace
} // namespace ac::telemetry
