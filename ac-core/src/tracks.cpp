#include "ac/core/tracks.hpp"

#include <algorithm>
#include <charconv>
#include <numeric>

#include <tbb/parallel_for.h>

#include "ac/core/game_file.hpp"
#include "ac/core/ini.hpp"
#include "ac/core/text.hpp"
#include "content_scan_detail.hpp"

namespace ac::core {

namespace fs = std::filesystem;

namespace {

// A decimal floating-point number: optional sign, digits with optional fraction and exponent, or
// inf / infinity / nan in any letter case; nothing else around it.
std::optional<double> parse_decimal(std::string_view t) {
    if (!t.empty() && t.front() == '+') {
        t.remove_prefix(1);
        if (!t.empty() && (t.front() == '+' || t.front() == '-')) return std::nullopt;
    }
    if (t.empty() || t.find('(') != std::string_view::npos) return std::nullopt;
    const std::string_view body = t.front() == '-' ? t.substr(1) : t;
    if (body.empty() || body.front() == '+' || body.front() == '-') return std::nullopt;
    double v = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
    if (p != t.data() + t.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone: tell overflow from underflow by the exponent's sign.
        const std::size_t e = t.find_first_of("eE");
        const bool tiny = e != std::string_view::npos && e + 1 < t.size() && t[e + 1] == '-';
        const bool neg = t.front() == '-';
        return tiny ? (neg ? -0.0 : 0.0) : (neg ? -HUGE_VAL : HUGE_VAL);
    }
    if (ec != std::errc()) return std::nullopt;
    return v;
}

// Neither ui/ui_track.json nor <layout>/ui_track.json exists, but a downloadable-content
// description does.
bool only_dlc_descriptions(const fs::path& ui) {
    const std::vector<fs::path> subs = list_subdirs(ui);
    if (is_file(find_game_file(ui / "ui_track.json"))) return false;
    for (const fs::path& s : subs)
        if (is_file(find_game_file(s / "ui_track.json"))) return false;
    if (is_file(find_game_file(ui / "dlc_ui_track.json"))) return true;
    return std::any_of(subs.begin(), subs.end(),
                       [](const fs::path& s) { return is_file(find_game_file(s / "dlc_ui_track.json")); });
}

bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

} // namespace

void sort_paths(std::vector<fs::path>& paths) {
    std::stable_sort(paths.begin(), paths.end(), [](const fs::path& a, const fs::path& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [](const fs::path& x, const fs::path& y) { return x.native() < y.native(); });
    });
}

std::expected<TrackLayout, ContentProblem> read_track_layout(const fs::path& layout_folder, std::string layout_id,
                                                             std::string_view track_id) {
    const fs::path desc_path = find_game_file(layout_folder / "ui_track.json");
    auto desc = read_json_lenient(desc_path);
    if (!desc) return std::unexpected(ContentProblem{desc_path, desc.error().text()});
    const json& d = *desc;

    TrackLayout layout;
    auto name = json_text_field(d, "name");
    if (name) layout.name = std::move(*name);
    else if (layout_id.empty()) layout.name = title_from_id(track_id);
    else layout.name = title_from_id(track_id) + " (" + layout_id + ")";
    layout.layout_id = std::move(layout_id);
    if (auto text = json_text_field(d, "description")) layout.description = strip_html_tags(*text);
    layout.tags = json_tags(d);
    layout.country = json_text_field(d, "country");
    layout.city = json_text_field(d, "city");
    layout.length = json_text_field(d, "length");
    layout.pitboxes = json_int_field(d, "pitboxes");
    if (fs::path p = find_game_file(layout_folder / "preview.png"); is_file(p)) layout.preview = std::move(p);
    if (fs::path p = find_game_file(layout_folder / "outline.png"); is_file(p)) layout.outline = std::move(p);
    return layout;
}

namespace detail {

std::expected<Track, ContentProblem> read_track_collecting(const fs::path& folder, std::vector<ContentProblem>* odd_names) {
    Track track;
    track.id = file_name_text(folder);
    const fs::path ui = find_game_file(folder / "ui");
    if (!is_folder(ui)) return std::unexpected(ContentProblem{ui, "missing \"ui\" folder"});

    if (is_file(find_game_file(ui / "ui_track.json"))) {
        auto base = read_track_layout(ui, std::string(), track.id);
        if (!base) return std::unexpected(std::move(base.error()));
        track.layouts.push_back(std::move(*base));
    }

    std::vector<fs::path> subs = list_subdirs(ui);
    std::erase_if(subs, [](const fs::path& s) { return !is_file(find_game_file(s / "ui_track.json")); });
    sort_paths(subs);
    std::vector<ContentProblem> odd;
    for (const fs::path& sub : subs) {
        if (!file_name_is_utf8(sub)) {
            odd.push_back(odd_name_problem(sub));
            continue;
        }
        std::string layout_id = file_name_text(sub);
        if (!is_file(find_game_file(folder / ("models_" + layout_id + ".ini")))) continue;
        auto layout = read_track_layout(sub, std::move(layout_id), track.id);
        if (!layout) return std::unexpected(std::move(layout.error()));
        track.layouts.push_back(std::move(*layout));
    }
    if (track.layouts.empty()) return std::unexpected(ContentProblem{ui, "no ui_track.json found"});
    if (odd_names) odd_names->insert(odd_names->end(), odd.begin(), odd.end());
    return track;
}

} // namespace detail

std::expected<Track, ContentProblem> read_track(const fs::path& folder) {
    return detail::read_track_collecting(folder, nullptr);
}

TrackScan scan_tracks(const fs::path& root) {
    const std::vector<fs::path> folders = list_subdirs(find_game_file(root / "content" / "tracks"));

    struct Fold {
        std::optional<Track> track;
        std::vector<ContentProblem> problems;
    };
    std::vector<Fold> folds(folders.size());
    tbb::parallel_for(std::size_t{0}, folders.size(), [&](std::size_t i) {
        const fs::path& dir = folders[i];
        Fold& f = folds[i];
        if (!is_file(find_game_file(dir / "ui" / "ui_track.json"))) {
            if (dir_is_empty(dir) || only_dlc_descriptions(find_game_file(dir / "ui"))) return;
        }
        if (!file_name_is_utf8(dir)) {
            f.problems.push_back(detail::odd_name_problem(dir));
            return;
        }
        auto track = detail::read_track_collecting(dir, &f.problems);
        if (track) f.track = std::move(*track);
        else f.problems.push_back(std::move(track.error()));
    });

    TrackScan scan;
    std::vector<std::string> keys;
    for (Fold& f : folds) {
        for (auto& p : f.problems) scan.problems.push_back(std::move(p));
        if (f.track) {
            keys.push_back(unicode_lower(f.track->layouts.front().name));
            scan.tracks.push_back(std::move(*f.track));
        }
    }
    std::vector<std::size_t> order(scan.tracks.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<Track> sorted;
    sorted.reserve(order.size());
    for (std::size_t i : order) sorted.push_back(std::move(scan.tracks[i]));
    scan.tracks = std::move(sorted);
    return scan;
}

std::optional<Weather> read_weather(const fs::path& folder) {
    auto doc = read_ini(find_game_file(folder / "weather.ini"));
    if (!doc) return std::nullopt;
    Weather w;
    w.id = file_name_text(folder);
    auto name = ini_get(*doc, "LAUNCHER", "NAME");
    w.name = name ? std::move(*name) : title_from_id(w.id);
    if (auto coeff = ini_get(*doc, "LAUNCHER", "TEMPERATURE_COEFF")) {
        w.temperature_coeff = parse_decimal(trim_ws(*coeff)).value_or(1.0);
    }
    return w;
}

std::vector<Weather> list_weathers(const fs::path& root) {
    std::vector<Weather> out;
    for (const fs::path& dir : list_subdirs(find_game_file(root / "content" / "weather"))) {
        // A preset is chosen by its folder name; one that is not UTF-8 cannot be named.
        if (!file_name_is_utf8(dir)) continue;
        if (auto w = read_weather(dir)) out.push_back(std::move(*w));
    }
    std::stable_sort(out.begin(), out.end(), [](const Weather& a, const Weather& b) { return a.id < b.id; });
    return out;
}

} // namespace ac::core
