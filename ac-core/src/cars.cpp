#include "ac/core/cars.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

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

// The members of the descriptions that the catalogue reads.
constexpr std::string_view kSkinFile = "ui_skin.json";
constexpr std::string_view kSkinKeys[] = {"skinname", "priority"};
constexpr detail::DescriptionSchema kSkinSchema{kSkinKeys, {}, {}};

enum CarKey { kName, kBrand, kClass, kParent, kTags, kYear, kCountry, kDescription, kAuthor, kVersion };
constexpr std::string_view kCarKeys[] = {"name", "brand", "class", "parent", "tags", "year", "country", "description",
                                         "author", "version"};
enum SpecKey { kBhp, kTorque, kWeight, kTopspeed, kPwratio };
constexpr std::string_view kSpecKeys[] = {"bhp", "torque", "weight", "topspeed", "pwratio"};
constexpr detail::DescriptionSchema kCarSchema{kCarKeys, "specs", kSpecKeys};

Skin read_skin(const detail::GameFolder& dir, const detail::GameFolder::Name& name, std::int64_t& priority) {
    Skin skin;
    skin.id = detail::name_text(name);
    priority = 0;
    detail::Description desc;
    if (dir.read_description("ui_skin.json", kSkinSchema, desc)) {
        auto skin_name = detail::text_member(desc.members[0]);
        skin.name = skin_name ? std::move(*skin_name) : title_from_id(skin.id);
        priority = detail::int_member(desc.members[1]).value_or(0);
    } else {
        skin.name = title_from_id(skin.id);
    }
    skin.preview = dir.file_text("preview.jpg");
    skin.livery = dir.file_text("livery.png");
    return skin;
}

// spec_text_field of one member of the specs.
std::optional<std::string> spec_member(detail::Member& m) {
    auto text = detail::text_member(m);
    if (!text || text->find_first_of("0123456789") == std::string::npos) return std::nullopt;
    return text;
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

namespace {

// The order skins are shown in: higher priority first, equal priorities by id bytes.
bool skin_before(std::int64_t a_priority, const std::string& a_id, std::int64_t b_priority, const std::string& b_id) {
    if (a_priority != b_priority) return a_priority > b_priority;
    return a_id < b_id;
}

} // namespace

void sort_skins(std::vector<RankedSkin>& skins) {
    std::stable_sort(skins.begin(), skins.end(), [](const RankedSkin& a, const RankedSkin& b) {
        return skin_before(a.priority, a.skin.id, b.priority, b.skin.id);
    });
}

namespace detail {

std::expected<Car, ContentProblem> read_car_collecting(const GameFolder& folder,
                                                       std::vector<ContentProblem>* odd_names) {
    Car car;
    car.id = name_text(folder.name());
    // "ui" as spelled: a description read through it shows that it is there so. Otherwise it is
    // looked for in another letter case, and the description read again through what is found.
    GameFolder ui = folder.child("ui");
    Description desc;
    bool cold = false; // the description was not in memory: the skins' are not either
    if (!ui.read_description("ui_car.json", kCarSchema, desc, nullptr, &cold)) {
        ui = folder.sub("ui");
        desc = Description{};
        CoreError error;
        if (!ui.read_description("ui_car.json", kCarSchema, desc, &error))
            return std::unexpected(ContentProblem{ui.find("ui_car.json"), error.text()});
    }

    auto& m = desc.members;
    auto& specs = desc.nested;
    auto name = text_member(m[kName]);
    car.name = name ? std::move(*name) : title_from_id(car.id);
    car.brand = text_member(m[kBrand]);
    car.class_ = text_member(m[kClass]);
    car.parent = text_member(m[kParent]);
    car.tags = tags_member(m[kTags]);
    car.bhp = spec_member(specs[kBhp]);
    car.torque = spec_member(specs[kTorque]);
    car.weight = spec_member(specs[kWeight]);
    car.topspeed = spec_member(specs[kTopspeed]);
    car.pwratio = spec_member(specs[kPwratio]);
    if (!car.pwratio) car.pwratio = computed_pwratio(car.weight, car.bhp);
    car.year = int_member(m[kYear]);
    car.country = text_member(m[kCountry]);
    if (auto text = text_member(m[kDescription])) car.description = strip_html_tags(*text);
    car.author = text_member(m[kAuthor]);
    car.version = text_member(m[kVersion]);
    car.drift = is_drift_car(car.id, car.tags);
    car.badge = ui.file_text("badge.png");

    // The skins folder as spelled answers in one listing; only when it cannot be listed is it
    // looked for in another letter case.
    GameFolder skin_folders = folder.child("skins");
    if (!skin_folders.listable()) skin_folders = folder.sub("skins");
    const std::vector<GameFolder::Name> names = skin_folders.subdir_names();
    // From the disk, the skins' descriptions are asked for all at once and read as they come in,
    // rather than waited for one after the other.
    if (cold) {
        for (const GameFolder::Name& name : names) {
            GameFolder::Name file = name;
            file += std::filesystem::path::preferred_separator;
            file.append(kSkinFile.begin(), kSkinFile.end());
            skin_folders.prefetch(file);
        }
    }
    // The skins go straight into the car's list, their priorities beside them, and are put in
    // order there (as sort_skins orders them).
    std::vector<std::int64_t> priorities;
    priorities.reserve(names.size());
    car.skins.reserve(names.size());
    for (const GameFolder::Name& name : names) {
        if (!name_is_text(name)) {
            if (odd_names) odd_names->push_back(odd_name_problem(skin_folders.path() / name));
            continue;
        }
        car.skins.push_back(read_skin(skin_folders.child(name), name, priorities.emplace_back()));
    }
    std::vector<std::size_t> order(car.skins.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return skin_before(priorities[a], car.skins[a].id, priorities[b], car.skins[b].id);
    });
    if (!std::is_sorted(order.begin(), order.end())) arrange(car.skins, order);
    return car;
}

ContentProblem odd_name_problem(const fs::path& dir) { return ContentProblem{dir, "folder name is not valid UTF-8"}; }

} // namespace detail

std::expected<Car, ContentProblem> read_car(const fs::path& folder) {
    const detail::GameFolder dir(folder);
    return detail::read_car_collecting(dir, nullptr);
}

CarScan scan_cars(const fs::path& root) {
    // Each folder is held open while it is read, and answers its questions from one listing.
    const detail::GameFolder cars(find_game_file(root / "content" / "cars"));
    const std::vector<detail::GameFolder::Name> names = cars.subdir_names();

    // Per folder: nothing (skipped), a car with its sort key, and/or problems; kept in folder order.
    // The cars go straight into the answer's list, made at its largest size before the workers
    // start, and are put in order there afterwards.
    CarScan scan;
    scan.cars.resize(names.size());
    struct Fold {
        bool car = false;
        std::string key; // the name lower-cased, made on the worker
        std::vector<ContentProblem> problems;
    };
    std::vector<Fold> folds(names.size());
    detail::in_scan_pool([&] {
        tbb::parallel_for(std::size_t{0}, names.size(), [&](std::size_t i) {
            const detail::GameFolder dir = cars.child(names[i]);
            Fold& f = folds[i];
            // An empty folder, or one that holds only the description of a car not bought, is no
            // car. A folder whose description reads is neither, so the queries are only asked when
            // it does not.
            const auto skipped = [&] {
                const detail::GameFolder ui = dir.sub("ui");
                return !ui.has_file("ui_car.json") && (dir.empty() || ui.has_file("dlc_ui_car.json"));
            };
            if (!detail::name_is_text(names[i])) {
                if (!skipped()) f.problems.push_back(detail::odd_name_problem(dir.path()));
                return;
            }
            auto car = detail::read_car_collecting(dir, &f.problems);
            if (car) {
                f.key = unicode_lower(car->name);
                f.car = true;
                scan.cars[i] = std::move(*car);
            } else if (!skipped()) {
                f.problems.push_back(std::move(car.error()));
            }
        });
    });

    // The cars by key (ties in folder order); the problems in folder order.
    std::vector<std::size_t> order;
    order.reserve(folds.size());
    std::size_t problems = 0;
    for (std::size_t i = 0; i < folds.size(); ++i) {
        if (folds[i].car) order.push_back(i);
        problems += folds[i].problems.size();
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return folds[a].key < folds[b].key; });
    detail::arrange(scan.cars, order);
    scan.problems.reserve(problems);
    for (Fold& f : folds)
        for (auto& p : f.problems) scan.problems.push_back(std::move(p));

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
