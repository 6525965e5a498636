#pragma once
// The history of drives: `history.jsonl` in the application data folder, one compact JSON object
// (an Entry) per line, appended at the end of each drive that qualifies.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ac/telemetry/fps_meter.hpp"
#include "ac/telemetry/recorder.hpp"

namespace ac::telemetry {

struct DriftScore {
    std::int64_t points = 0, combos = 0, levels = 0;
    bool operator==(const DriftScore&) const = default;
};

struct Entry {
    std::int64_t at = 0;
    std::string car_id;
    std::string car_name;
    std::string track_id;
    std::optional<std::string> layout_id;
    std::string track_name;
    std::string mode;
    std::uint64_t duration_secs = 0;
    std::optional<DriftScore> drift;
    std::optional<FpsStats> fps;
    std::optional<Summary> summary;
    bool has_telemetry = false;
    bool operator==(const Entry&) const = default;
};

inline constexpr std::string_view kHistoryFile = "history.jsonl";

// The entry's line without its line feed.
std::string write_history_entry(const Entry& e);
// The same text appended to `out`.
void append_history_entry_text(std::string& out, const Entry& e);
// The entries as one JSON array, each in its line's form (the answer of the history list).
std::string history_list_json(const std::vector<Entry>& entries);
// The same object as a JSON value (the history commands' answers).
nlohmann::ordered_json entry_json(const Entry& e);

// One line read as an Entry; none when it breaks any rule of the format.
std::optional<Entry> parse_history_line(std::string_view line);
// The same reader without its fast path for the writer's own form (for tests and fuzzing, which
// check that both agree).
std::optional<Entry> parse_history_line_general(std::string_view line);

// The entries of a file's text, newest first (stable for equal `at`). Unreadable lines, including
// lines that are not valid UTF-8, are skipped.
std::vector<Entry> parse_history_text(std::string_view text);

// The folder's history, newest first; empty when the file is missing or cannot be read.
std::vector<Entry> read_history(const std::filesystem::path& app_data);

// Like read_history, but a file that exists and cannot be read is an error (the system's text),
// so that a rewrite never replaces lines it could not see.
std::expected<std::vector<Entry>, std::string> read_history_checked(const std::filesystem::path& app_data);

// Appends the entry's line with one write. A file whose last line lacks its line feed (a torn
// append) gets one first, so the new line stands on its own.
std::expected<void, std::string> append_history_entry(const std::filesystem::path& app_data, const Entry& e);

// The file's text for these entries, given newest first: oldest first, one line feed after each.
std::string history_text_oldest_first(const std::vector<Entry>& newest_first);

} // namespace ac::telemetry
