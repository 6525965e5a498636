/*
 * Reads frame-rate figures out of a benchmark's log text, merges them with metered figures and
 * judges an average against a target. The parser cuts the text into lines, trims them and splits
 * those starting with FPS: into key=value tokens, of which it uses AVG and MIN. Its result can
 * then go into combine_run_figures, where either source may be absent. The functions share no
 * state.
 */
#include "ac/telemetry/benchmark.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <string>

#include <ac/core/json.hpp>

namespace ac::telemetry {

namespace {

// Unicode white space at the ends of a line (ASCII, NEL, NBSP and the general punctuation spaces).
std::size_t space_len(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    auto starts = [&](std::string_view p) { return s.substr(i, p.size()) == p; };
    if (starts("\xC2\x85") || starts("\xC2\xA0")) return 2;
    if (starts("\xE1\x9A\x80") || starts("\xE2\x80\xA8") || starts("\xE2\x80\xA9") || starts("\xE2\x80\xAF") ||
        starts("\xE2\x81\x9F") || starts("\xE3\x80\x80"))
        return 3;
    if (starts("\xE2\x80") && s.size() > i + 2) {
        const auto d = static_cast<unsigned char>(s[i + 2]);
        if (d >= 0x80 && d <= 0x8A) return 3; // U+2000..U+200A
    }
    return 0;
}

std::string_view trim(std::string_view s) {
    for (;;) {
        if (s.empty()) return s;
        std::size_t n = space_len(s, 0);
        if (n == 0) break;
        s.remove_prefix(n);
    }
    // space_len only reads forwards, so the end is cut by trying the last one, two and three
    // bytes: with a trailing C2 A0, one byte does not match and two do.
    for (;;) {
        bool cut = false;
        for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n)
            if (space_len(s, s.size() - n) == n) {
                s.remove_suffix(n);
                cut = true;
                break;
            }
        if (!cut) return s;
    }
}

// A finite decimal number ("143.5", "-1", "1e3"); anything else, "inf" and "nan" included, is no
// number.
std::optional<double> decimal(std::string_view t) {
    if (t.empty()) return std::nullopt;
    std::string_view digits = t;
    if (digits.front() == '+') digits.remove_prefix(1);
    double v = 0;
    auto res = std::from_chars(digits.data(), digits.data() + digits.size(), v, std::chars_format::general);
    // from_chars stops at the first character it cannot use, so the pointer check refuses 143.5fps
    // as a whole; isfinite drops the inf and nan it accepts.
    if (res.ec != std::errc() || res.ptr != digits.data() + digits.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

} // namespace

std::optional<BenchmarkFigures> parse_benchmark_log(std::string_view text) {
    BenchmarkFigures f;
    bool seen_avg = false;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        // After the last line pos lands one past the size, which ends the loop.
        pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = trim(line);
        if (!line.starts_with("FPS:")) continue;
        std::string_view rest = line.substr(4);
        std::size_t i = 0;
        while (i < rest.size()) {
            while (i < rest.size() && space_len(rest, i) > 0) i += space_len(rest, i);
            std::size_t j = i;
            while (j < rest.size() && space_len(rest, j) == 0) ++j;
            std::string_view token = rest.substr(i, j - i);
            i = j;
            auto eq = token.find('=');
            // AVG = 90 with spaces falls into three tokens, none of which gives a figure.
            if (token.empty() || eq == std::string_view::npos) continue;
            std::string_view key = token.substr(0, eq);
            std::string_view value = token.substr(eq + 1);
            while (!value.empty() && value.back() == '%') value.remove_suffix(1);
            auto v = decimal(value);
            if (!v) continue;
            // Later figures replace earlier ones, so the last AVG and the last MIN win, even from
            // different lines.
            if (key == "AVG") {
                f.avg = *v;
                seen_avg = true;
            } else if (key == "MIN") {
                f.min = *v;
            }
        }
    }
    // MIN is optional and keeps its default; an AVG above zero is required.
    if (!seen_avg || !(f.avg > 0)) return std::nullopt;
    return f;
}

bool is_bench_result_file(std::string_view file_name) {
    const std::string name = ac::core::to_valid_utf8(file_name);
    constexpr std::string_view prefix = "acbench_";
    if (name.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(name[i])) != prefix[i]) return false;
    return true;
}

std::optional<FpsStats> combine_run_figures(const std::optional<FpsStats>& meter,
                                            const std::optional<BenchmarkFigures>& file) {
    FpsStats s;
    if (meter && file) {
        // The file's average replaces the metered one; the other figures stay the meter's.
        s = *meter;
        s.avg = file->avg;
    } else if (file) {
        // The file's minimum is used twice, and 10.0 equals the threshold tested below.
        s = FpsStats{file->avg, file->min, file->min, 0, 10.0};
    } else if (meter) {
        s = *meter;
    } else {
        return std::nullopt;
    }
    // Written as a negation so that NaN is refused too.
    if (!(s.seconds >= 10.0)) return std::nullopt;
    return s;
}

// Allows two percent below the target: for 60 the limit is 58.8, so 59 passes and 58 fails.
bool run_passed(double avg, std::uint32_t target) { return avg >= static_cast<double>(target) * 0.98; }

} // namespace ac::telemetry
