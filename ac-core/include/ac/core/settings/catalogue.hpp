#pragma once
// The built-in settings pages `controls`, `camera`, `graphics` and `audio`: fixed tables of the
// game settings each page offers, with labels, controls, recommended values and help.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ac/core/settings/page_model.hpp"

namespace ac::core {

struct CatalogueEntry {
    std::string id;
    std::string label;
    SettingKind kind;
    std::string recommended;
    std::optional<Impact> impact;
    std::optional<std::string> help;
};

struct CatalogueGroup {
    std::string id;
    std::string title;
    std::optional<std::string> description;
    std::optional<VisibleIf> shown_when;
    std::vector<CatalogueEntry> entries;
};

// The groups of a built-in page, in page order; none for any other id (compared exactly).
std::optional<std::vector<CatalogueGroup>> catalogue_page(std::string_view page);

// "0" Off, "1" Very low, "2" Low, "3" Medium, "4" High, "5" Ultra.
std::vector<std::pair<std::string, std::string>> quality_level_options();

// "0" Unlimited, then one option per frame rate: the frame time in milliseconds as the game
// stores it, labelled "<rate> FPS".
std::vector<std::pair<std::string, std::string>> fps_cap_options();

} // namespace ac::core
