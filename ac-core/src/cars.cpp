#include "ac/core/cars.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>

#include <tbb/parallel_for.h>

#include "scan_pool.hpp"

#include "ac/core/game_file.hpp"
#include "content_scan_detail.hpp"
#include "game_folder.hpp"
#include "vyre/platform/fs.hpp"

namespace ac::core {

namespace fs = std::filesystem;

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool equals_ascii_ci(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

Skin read_skin(const detail::GameFolder& dir, const detail::GameFolder::Name& name, std::int64_t& priority) {
    Skin skin;
    skin.id = detail::name_text(name);
    priority = 0;
    if (auto desc = dir.read_json("ui_skin.json")) {
        auto skin_name = json_text_field(*desc, "skinname");
        skin.name = skin_name ? std::move(*skin_name) : title_from_id(skin.id);
        priority = json_int_field(*desc, "priority").value_or(0);
    } else {
        skin.name = title_from_id(skin.id);
    }
    skin.preview = dir.file_text("preview.jpg");
    skin.livery = dir.file_text("livery.png");
    return skin;
}

} // namespace

std::optional<std::string> spec_text_field(const json& specs, std::string_view key) {
    auto text = json_text_field(specs, key);
    if (!text || text->find_first_of("0123456789") == std::string::npos) return std::nullopt;
    return text;
}

std::optional<double> first_number(std::string_view text) {
    const std::size_t start = text.find_first_of("0123456789");
    if (start == std::string_view::npos) return std::nullopt;
    std::string digits;
    int dots = 0;
    for (std::size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') digits.push_back(c);
        else if (c == '.') {
            digits.push_back(c);
            ++dots;
        } else if (c != ',') break;
    }
    if (dots > 1) return std::nullopt;
    if (digits.back() == '.') digits.pop_back();
    double v = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec == std::errc::result_out_of_range) return HUGE_VAL; // only overflow is possible here
    if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
    return v;
}

std::optional<std::string> computed_pwratio(const std::optional<std::string>& weight,
                                            const std::optional<std::string>& bhp) {
    if (!weight || !bhp) return std::nullopt;
    const auto w = first_number(*weight);
    const auto b = first_number(*bhp);
    if (!w || !b || !(*w > 0) || !(*b > 0)) return std::nullopt;
    const double ratio = *w / *b;
    if (!std::isfinite(ratio)) return std::nullopt;
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, ratio, std::chars_format::fixed, 2);
    if (res.ec != std::errc()) return std::nullopt;
    return std::string(buf, res.ptr) + " kg/hp";
}

bool is_drift_car(std::string_view id, const std::vector<std::string>& tags) {
    if (ascii_lower(id).find("drift") != std::string::npos) return true;
    return std::any_of(tags.begin(), tags.end(), [](const std::string& tag) {
        std::string_view t = tag;
        while (!t.empty() && t.front() == '#') t.remove_prefix(1);
        return equals_ascii_ci(t, "drift");
    });
}

void sort_skins(std::vector<RankedSkin>& skins) {
    std::stable_sort(skins.begin(), skins.end(), [](const RankedSkin& a, const RankedSkin& b) {
        if (a.priority != b.priority) return a.priority > b.priority;
        return a.skin.id < b.skin.id;
    });
}

namespace detail {

std::expected<Car, ContentProblem> read_car_collecting(const GameFolder& folder, const GameFolder& ui,
                                                       std::vector<ContentProblem>* odd_names) {
    Car car;
    car.id = name_text(folder.name());
    auto desc = ui.read_json("ui_car.json");
    if (!desc) return std::unexpected(ContentProblem{ui.find("ui_car.json"), desc.error().text()});

    static const json kNoSpecs;
    const json& d = *desc;
    const json* specs = &kNoSpecs;
    if (d.is_object()) {
        if (auto it = d.find("specs"); it != d.end()) specs = &*it;
    }

    auto name = json_text_field(d, "name");
    car.name = name ? std::move(*name) : title_from_id(car.id);
    car.brand = json_text_field(d, "brand");
    car.class_ = json_text_field(d, "class");
    car.parent = json_text_field(d, "parent");
    car.tags = json_tags(d);
    car.bhp = spec_text_field(*specs, "bhp");
    car.torque = spec_text_field(*specs, "torque");
    car.weight = spec_text_field(*specs, "weight");
    car.topspeed = spec_text_field(*specs, "topspeed");
    car.pwratio = spec_text_field(*specs, "pwratio");
    if (!car.pwratio) car.pwratio = computed_pwratio(car.weight, car.bhp);
    car.year = json_int_field(d, "year");
    car.country = json_text_field(d, "country");
    if (auto text = json_text_field(d, "description")) car.description = strip_html_tags(*text);
    car.author = json_text_field(d, "author");
    car.version = json_text_field(d, "version");
    car.drift = is_drift_car(car.id, car.tags);
    car.badge = ui.file_text("badge.png");

    std::vector<RankedSkin> skins;
    const GameFolder skin_folders = folder.sub("skins");
    for (const GameFolder::Name& name : skin_folders.subdir_names()) {
        if (!name_is_text(name)) {
            if (odd_names) odd_names->push_back(odd_name_problem(skin_folders.path() / name));
            continue;
        }
        RankedSkin ranked;
        ranked.skin = read_skin(skin_folders.child(name), name, ranked.priority);
        skins.push_back(std::move(ranked));
    }
    sort_skins(skins);
    car.skins.reserve(skins.size());
    for (auto& s : skins) car.skins.push_back(std::move(s.skin));
    return car;
}

ContentProblem odd_name_problem(const fs::path& dir) { return ContentProblem{dir, "folder name is not valid UTF-8"}; }

} // namespace detail

std::expected<Car, ContentProblem> read_car(const fs::path& folder) {
    const detail::GameFolder dir(folder);
    return detail::read_car_collecting(dir, dir.sub("ui"), nullptr);
}

CarScan scan_cars(const fs::path& root) {
    // Each folder is held open while it is read, and answers its questions from one listing.
    const detail::GameFolder cars(find_game_file(root / "content" / "cars"));
    const std::vector<detail::GameFolder::Name> names = cars.subdir_names();

    // Per folder: nothing (skipped), a car, and/or problems; kept in folder order.
    struct Fold {
        std::optional<Car> car;
        std::vector<ContentProblem> problems;
    };
    std::vector<Fold> folds(names.size());
    detail::in_scan_pool([&] {
        tbb::parallel_for(std::size_t{0}, names.size(), [&](std::size_t i) {
            const detail::GameFolder dir = cars.child(names[i]);
            const detail::GameFolder ui = dir.sub("ui");
            Fold& f = folds[i];
            // An empty folder, or one that holds only the description of a car not bought, is no
            // car. A folder whose description reads is neither, so the two extra queries are only
            // asked when it does not.
            const auto skipped = [&] {
                return !ui.has_file("ui_car.json") && (dir.empty() || ui.has_file("dlc_ui_car.json"));
            };
            if (!detail::name_is_text(names[i])) {
                if (!skipped()) f.problems.push_back(detail::odd_name_problem(dir.path()));
                return;
            }
            auto car = detail::read_car_collecting(dir, ui, &f.problems);
            if (car) f.car = std::move(*car);
            else if (!skipped()) f.problems.push_back(std::move(car.error()));
        });
    });

    CarScan scan;
    std::vector<std::string> keys;
    for (Fold& f : folds) {
        for (auto& p : f.problems) scan.problems.push_back(std::move(p));
        if (f.car) {
            keys.push_back(unicode_lower(f.car->name));
            scan.cars.push_back(std::move(*f.car));
        }
    }
    std::vector<std::size_t> order(scan.cars.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<Car> sorted;
    sorted.reserve(order.size());
    for (std::size_t i : order) sorted.push_back(std::move(scan.cars[i]));
    scan.cars = std::move(sorted);

    if (auto ids = read_sfx_car_ids(root)) {
        for (Car& car : scan.cars) car.modded = !sfx_ids_contains(*ids, car.id);
    }
    return scan;
}

std::optional<SfxCarIds> read_sfx_car_ids(const fs::path& root) {
    auto bytes = vyre::platform::read_file(find_game_file(root / "content" / "sfx" / "GUIDs.txt"));
    if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
    constexpr std::string_view kMarker = "event:/cars/";
    SfxCarIds ids;
    std::string_view text = *bytes;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const std::size_t at = line.find(kMarker);
        if (at == std::string_view::npos) continue;
        std::string_view rest = line.substr(at + kMarker.size());
        ids.insert(ascii_lower(rest.substr(0, rest.find('/'))));
    }
    return ids;
}

bool sfx_ids_contains(const SfxCarIds& ids, std::string_view car_id) {
    const std::string id = ascii_lower(car_id);
    return id.starts_with("ks_") || ids.contains(id);
}

} // namespace ac::core
