#include "ac/core/tracks.hpp"

#include <algorithm>
#include <charconv>

#include <tbb/parallel_for.h>

#include "scan_pool.hpp"

#include "ac/core/game_file.hpp"
#include "ac/core/ini.hpp"
#include "ac/core/text.hpp"
#include "content_scan_detail.hpp"
#include "game_folder.hpp"
#include "vyre/platform/text.hpp"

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
bool only_dlc_descriptions(const detail::GameFolder& ui) {
    std::vector<detail::GameFolder> subs;
    for (const detail::GameFolder::Name& name : ui.subdir_names()) subs.push_back(ui.child(name));
    if (ui.has_file("ui_track.json")) return false;
    for (const detail::GameFolder& s : subs)
        if (s.has_file("ui_track.json")) return false;
    if (ui.has_file("dlc_ui_track.json")) return true;
    return std::any_of(subs.begin(), subs.end(),
                       [](const detail::GameFolder& s) { return s.has_file("dlc_ui_track.json"); });
}

enum LayoutKey { kName, kDescription, kTags, kCountry, kCity, kLength, kPitboxes };
constexpr std::string_view kLayoutKeys[] = {"name", "description", "tags", "country", "city", "length", "pitboxes"};
constexpr detail::DescriptionSchema kLayoutSchema{kLayoutKeys, {}, {}};

TrackLayout layout_from(const detail::GameFolder& layout_folder, detail::Description& d, std::string layout_id,
                        std::string_view track_id) {
    auto& m = d.members;
    TrackLayout layout;
    auto name = detail::text_member(m[kName]);
    if (name) layout.name = std::move(*name);
    else if (layout_id.empty()) layout.name = title_from_id(track_id);
    else layout.name = title_from_id(track_id) + " (" + layout_id + ")";
    layout.layout_id = std::move(layout_id);
    if (auto text = detail::text_member(m[kDescription])) layout.description = strip_html_tags(*text);
    layout.tags = detail::tags_member(m[kTags]);
    layout.country = detail::text_member(m[kCountry]);
    layout.city = detail::text_member(m[kCity]);
    layout.length = detail::text_member(m[kLength]);
    layout.pitboxes = detail::int_member(m[kPitboxes]);
    layout.preview = layout_folder.file_text("preview.png");
    layout.outline = layout_folder.file_text("outline.png");
    return layout;
}

std::expected<TrackLayout, ContentProblem> read_layout_in(const detail::GameFolder& layout_folder, std::string layout_id,
                                                          std::string_view track_id, bool* waited = nullptr) {
    detail::Description desc;
    CoreError error;
    if (!layout_folder.read_description("ui_track.json", kLayoutSchema, desc, &error, waited))
        return std::unexpected(ContentProblem{layout_folder.find("ui_track.json"), error.text()});
    return layout_from(layout_folder, desc, std::move(layout_id), track_id);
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
    return read_layout_in(detail::GameFolder(layout_folder), std::move(layout_id), track_id);
}

namespace detail {

std::expected<Track, ContentProblem> read_track_collecting(const GameFolder& folder, const GameFolder& ui,
                                                           std::vector<ContentProblem>* odd_names) {
    Track track;
    track.id = name_text(folder.name());
    // A "ui" that can be listed is a folder; otherwise the path decides.
    if (!ui.listable() && !folder.has_folder("ui"))
        return std::unexpected(ContentProblem{ui.path(), "missing \"ui\" folder"});

    // The listing of "ui" answers for the base layout's files.
    const std::vector<GameFolder::Name> names = ui.subdir_names();
    // The first description read tells whether the track is in memory. From the disk, the other
    // layouts' descriptions are asked for all at once and read as they come in, rather than
    // waited for one after the other.
    bool asked = false;
    bool cold = false;
    const auto after_first_read = [&](std::size_t next) {
        if (asked) return;
        asked = true;
        if (!cold) return;
        for (std::size_t k = next; k < names.size(); ++k) {
            GameFolder::Name file = names[k];
            file += fs::path::preferred_separator;
            constexpr std::string_view kLayoutFile = "ui_track.json";
            file.append(kLayoutFile.begin(), kLayoutFile.end());
            ui.prefetch(file);
        }
    };
    track.layouts.reserve(names.size() + 1);
    if (ui.has_file("ui_track.json")) {
        auto base = read_layout_in(ui, std::string(), track.id, &cold);
        if (!base) return std::unexpected(std::move(base.error()));
        track.layouts.push_back(std::move(*base));
        after_first_read(0);
    }

    // The layout folders with a description and a models file, in name order (the listing's
    // names are sorted already). The models file is asked about first: a layout without one is
    // passed over whatever its description holds, so that description need not be looked at.
    std::vector<ContentProblem> odd;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const GameFolder::Name& name = names[i];
        const GameFolder sub = ui.child(name);
        if (!name_is_text(name)) {
            if (sub.has_file("ui_track.json")) odd.push_back(odd_name_problem(sub.path()));
            continue;
        }
        std::string layout_id = name_text(name);
        if (!folder.has_file(vyre::platform::utf8_name("models_" + layout_id + ".ini"))) continue;
        Description desc;
        CoreError error;
        const bool read = sub.read_description("ui_track.json", kLayoutSchema, desc, &error, asked ? nullptr : &cold);
        after_first_read(i + 1);
        if (!read) {
            // Only a description that is a file counts: a missing one, or a folder of that name,
            // leaves the layout out; one that cannot be read or parsed makes the track a problem.
            if (!sub.has_file("ui_track.json")) continue;
            return std::unexpected(ContentProblem{sub.find("ui_track.json"), error.text()});
        }
        track.layouts.push_back(layout_from(sub, desc, std::move(layout_id), track.id));
    }
    if (track.layouts.empty()) return std::unexpected(ContentProblem{ui.path(), "no ui_track.json found"});
    if (odd_names) odd_names->insert(odd_names->end(), odd.begin(), odd.end());
    return track;
}

} // namespace detail

namespace {

// The track's "ui" folder: as spelled when it can be listed so, else found in another letter case.
detail::GameFolder ui_of(const detail::GameFolder& track) {
    detail::GameFolder ui = track.child("ui");
    if (ui.listable()) return ui;
    return track.sub("ui");
}

} // namespace

std::expected<Track, ContentProblem> read_track(const fs::path& folder) {
    const detail::GameFolder dir(folder);
    return detail::read_track_collecting(dir, ui_of(dir), nullptr);
}

TrackScan scan_tracks(const fs::path& root) {
    // Each folder is held open while it is read, and answers its questions from one listing.
    const detail::GameFolder tracks(find_game_file(root / "content" / "tracks"));
    const std::vector<detail::GameFolder::Name> names = tracks.subdir_names();

    TrackScan scan;
    scan.tracks.resize(names.size());
    struct Fold {
        bool track = false;
        std::string key; // the first layout's name lower-cased, made on the worker
        std::vector<ContentProblem> problems;
    };
    std::vector<Fold> folds(names.size());
    detail::in_scan_pool([&] {
        tbb::parallel_for(std::size_t{0}, names.size(), [&](std::size_t i) {
            const detail::GameFolder dir = tracks.child(names[i]);
            const detail::GameFolder ui = ui_of(dir);
            Fold& f = folds[i];
            if (!ui.has_file("ui_track.json")) {
                if (dir.empty() || only_dlc_descriptions(ui)) return;
            }
            if (!detail::name_is_text(names[i])) {
                f.problems.push_back(detail::odd_name_problem(dir.path()));
                return;
            }
            auto track = detail::read_track_collecting(dir, ui, &f.problems);
            if (track) {
                f.key = unicode_lower(track->layouts.front().name);
                f.track = true;
                scan.tracks[i] = std::move(*track);
            } else {
                f.problems.push_back(std::move(track.error()));
            }
        });
    });

    // The tracks by key (ties in folder order); the problems in folder order.
    std::vector<std::size_t> order;
    order.reserve(folds.size());
    std::size_t problems = 0;
    for (std::size_t i = 0; i < folds.size(); ++i) {
        if (folds[i].track) order.push_back(i);
        problems += folds[i].problems.size();
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return folds[a].key < folds[b].key; });
    detail::arrange(scan.tracks, order);
    scan.problems.reserve(problems);
    for (Fold& f : folds)
        for (auto& p : f.problems) scan.problems.push_back(std::move(p));
    return scan;
}

std::string weather_name_from_folder(std::string_view id) {
    // The game's presets are numbered for their order (3_clear, 10_foggy): the number is not part
    // of the name a player reads.
    std::size_t digits = 0;
    while (digits < id.size() && id[digits] >= '0' && id[digits] <= '9') ++digits;
    if (digits > 0 && digits < id.size() && (id[digits] == '_' || id[digits] == '-')) {
        std::string rest = title_from_id(id.substr(digits + 1));
        if (!rest.empty()) return rest;
    }
    return title_from_id(id);
}

std::optional<Weather> read_weather(const fs::path& folder) {
    auto doc = read_ini(find_game_file(folder / "weather.ini"));
    if (!doc) return std::nullopt;
    Weather w;
    w.id = file_name_text(folder);
    auto name = ini_get(*doc, "LAUNCHER", "NAME");
    if (!name) w.name = title_from_id(w.id);
    else if (trim_ws(*name).empty()) w.name = weather_name_from_folder(w.id);
    else w.name = std::move(*name);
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
