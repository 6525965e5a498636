#pragma once
// The catalogue of installed cars: every folder of content/cars with its ui/ui_car.json
// description and the liveries under skins/.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "ac/core/content_readers.hpp"
#include "ac/core/json.hpp"

namespace ac::core {

// Pictures are given by the full text of their path (a scan makes tens of thousands of them, and a
// std::filesystem::path splits its text into parts as it is made); none when the file is missing.
struct Skin {
    std::string id;
    std::string name;
    std::optional<std::string> preview;
    std::optional<std::string> livery;

    bool operator==(const Skin&) const = default;
};

// A skin with the priority it is sorted by while its car is read.
struct RankedSkin {
    Skin skin;
    std::int64_t priority = 0;
};

struct Car {
    std::string id;
    std::string name;
    std::optional<std::string> brand;
    std::optional<std::string> class_; // "class" in the description and the JSON form
    std::optional<std::string> parent;
    std::vector<std::string> tags;
    std::optional<std::string> bhp;
    std::optional<std::string> torque;
    std::optional<std::string> weight;
    std::optional<std::string> topspeed;
    std::optional<std::string> pwratio;
    std::optional<std::int64_t> year;
    std::optional<std::string> country;
    std::optional<std::string> description;
    std::optional<std::string> author;
    std::optional<std::string> version;
    std::optional<std::string> badge; // full path text, as the skins' pictures
    std::vector<Skin> skins;
    bool drift = false;
    bool modded = false;

    bool operator==(const Car&) const = default;
};

// The cars sorted by display name, and the problems in folder order.
struct CarScan {
    std::vector<Car> cars;
    std::vector<ContentProblem> problems;
};

// The car ids of the game's sound bank (content/sfx/GUIDs.txt), ASCII lower case.
using SfxCarIds = std::unordered_set<std::string>;

// A spec member as written, kept only when it holds an ASCII digit ("-" and "n/a" give none).
std::optional<std::string> spec_text_field(const json& specs, std::string_view key);

// The first decimal number in a text, ',' skipped as a thousands separator: "1,250 kg" -> 1250.
std::optional<double> first_number(std::string_view text);

// "<weight / bhp with two decimals> kg/hp" when both hold a number above 0.
std::optional<std::string> computed_pwratio(const std::optional<std::string>& weight,
                                            const std::optional<std::string>& bhp);

// True for an id containing "drift" (ASCII case ignored) or a tag that is "drift" after its
// leading '#' characters (ASCII case ignored).
bool is_drift_car(std::string_view id, const std::vector<std::string>& tags);

// Higher priority first; equal priorities by id bytes; stable.
void sort_skins(std::vector<RankedSkin>& skins);

// One car folder. `modded` is always false here. Skin folders whose names are not UTF-8 are
// passed over (the scan reports them).
std::expected<Car, ContentProblem> read_car(const std::filesystem::path& folder);

// Every car of <root>/content/cars, read in parallel.
CarScan scan_cars(const std::filesystem::path& root);

std::optional<SfxCarIds> read_sfx_car_ids(const std::filesystem::path& root);
bool sfx_ids_contains(const SfxCarIds& ids, std::string_view car_id);

} // namespace ac::core
