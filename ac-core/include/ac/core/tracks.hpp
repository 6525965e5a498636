#pragma once
// The catalogue of installed tracks (content/tracks, one folder per track, one ui_track.json per
// layout) and of the weather presets (content/weather).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ac/core/content_readers.hpp"

namespace ac::core {

struct TrackLayout {
    std::string layout_id; // empty for the base layout (ui/ui_track.json)
    std::string name;
    std::optional<std::string> description;
    std::vector<std::string> tags;
    std::optional<std::string> country;
    std::optional<std::string> city;
    std::optional<std::string> length;
    std::optional<std::int64_t> pitboxes;
    std::optional<std::string> preview; // full path text, as a car's pictures
    std::optional<std::string> outline;

    bool operator==(const TrackLayout&) const = default;
};

struct Track {
    std::string id;
    std::vector<TrackLayout> layouts; // never empty: the base layout first, then by folder name

    bool operator==(const Track&) const = default;
};

struct Weather {
    std::string id;
    std::string name;
    double temperature_coeff = 1.0;

    bool operator==(const Weather&) const = default;
};

// The tracks sorted by their first layout's name, and the problems in folder order.
struct TrackScan {
    std::vector<Track> tracks;
    std::vector<ContentProblem> problems;
};

// Component by component, each by its bytes; stable.
void sort_paths(std::vector<std::filesystem::path>& paths);

// The layout described by <layout_folder>/ui_track.json.
std::expected<TrackLayout, ContentProblem> read_track_layout(const std::filesystem::path& layout_folder,
                                                             std::string layout_id, std::string_view track_id);

// One track folder: a problem when `ui` is missing, a layout is broken, or no layout is found.
// Layout folders whose names are not UTF-8 are passed over (the scan reports them).
std::expected<Track, ContentProblem> read_track(const std::filesystem::path& folder);

// Every track of <root>/content/tracks, read in parallel.
TrackScan scan_tracks(const std::filesystem::path& root);

// The name of a weather preset whose weather.ini leaves NAME empty: its folder name without the
// number that orders the presets, as a title (3_clear gives Clear, 4_mid_clear Mid Clear).
std::string weather_name_from_folder(std::string_view id);

// A weather preset folder; none when its weather.ini exists but cannot be read. Without a NAME
// its name is title_from_id of the folder name.
std::optional<Weather> read_weather(const std::filesystem::path& folder);

// The presets of <root>/content/weather sorted by id bytes.
std::vector<Weather> list_weathers(const std::filesystem::path& root);

} // namespace ac::core
