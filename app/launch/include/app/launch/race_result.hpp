#pragma once
// The game's result file race_out.json and the outcome of a drive handed to the front end once.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace app::launch {

struct Player {
    std::string name, car, skin;
    bool operator==(const Player&) const = default;
};

struct Lap {
    std::int64_t lap = 0, car = 0, cuts = 0;
    std::string tyre;
    std::vector<std::int64_t> sectors;
    std::int64_t time = 0; // milliseconds
    bool operator==(const Lap&) const = default;
};

struct Session {
    std::string name;
    std::int64_t type = 0;
    std::vector<Lap> laps;
    std::vector<Lap> best_laps;
    bool operator==(const Session&) const = default;
};

struct DriftScore {
    std::int64_t points = 0, combos = 0, levels = 0;
    bool operator==(const DriftScore&) const = default;
};

// The game's result as read; the extra records are reduced to the drift score.
struct Raw {
    std::string track;
    std::vector<Player> players;
    std::vector<Session> sessions;
    std::optional<DriftScore> drift;
    bool operator==(const Raw&) const = default;
};

} // namespace app::launch

namespace app {

// One drive's outcome. The FPS figures and the drift summary belong to the telemetry side, which
// hands them over already in their JSON form.
struct SessionOutcome {
    std::optional<launch::Raw> result;
    std::optional<nlohmann::ordered_json> fps;
    std::optional<std::string> error;
    std::uint64_t duration_secs = 0;
    std::optional<std::int64_t> session_at;
    std::optional<nlohmann::ordered_json> summary;
};

} // namespace app

namespace app::launch {

using app::SessionOutcome;

// Parses the text of a result file (any number of leading byte-order marks skipped); none when it
// breaks any rule of the format.
std::optional<Raw> parse_race_result(std::string_view text);

// The largest result file read; a real one, of a long session with a full grid, is far smaller.
inline constexpr std::size_t max_race_result_bytes = 16u << 20;

// Reads and parses the file; none when it is missing, unreadable, larger than
// max_race_result_bytes, not UTF-8 or not well-formed.
std::optional<Raw> read_race_result(const std::filesystem::path& path);

// The first object of `extras` whose "name" is "drift" (ASCII case ignored), with its integers.
std::optional<DriftScore> drift_score_from_extras(const nlohmann::ordered_json& extras);

nlohmann::ordered_json raw_to_json(const Raw& raw);
nlohmann::ordered_json outcome_to_json(const SessionOutcome& outcome);

} // namespace app::launch
