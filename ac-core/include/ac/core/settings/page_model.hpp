#pragma once
// The description of one settings page: ordered cards (groups) of fields, each field naming one
// INI key by its setting identifier, with its label, control kind, current and recommended value,
// help text, visibility condition and impact tag. The front end draws pages from this description
// alone, so the JSON written here is a contract: compact, members in a fixed order, every member
// present (null for an absent optional value).
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <utility>
#include <variant>
#include <vector>

namespace ac::core {

// A number between bounds. `percent`: the stored value is a fraction shown times 100.
struct RangeKind {
    double min = 0.0;
    double max = 0.0;
    std::optional<double> step;
    std::string unit; // empty when there is none
    bool percent = false;
};

// A fixed list of (value, label) pairs.
struct ChoiceKind {
    std::vector<std::pair<std::string, std::string>> options;
};

struct TextKind {};

// A file looked up in the sub-folders of a folder of the game; resolved into a choice or a text
// before any page is built, kept in the model for completeness.
struct ScriptKind {
    std::string file;
    std::string dir;
};

struct BoolKind {};

using SettingKind = std::variant<RangeKind, ChoiceKind, TextKind, ScriptKind, BoolKind>;

enum class Impact { Fps, Drift };

const char* impact_name(Impact impact);

// Shown only while the field `id` (a setting identifier on the same page) equals `equals`, or,
// without `equals`, while that field is on.
struct VisibleIf {
    std::string id;
    std::optional<std::string> equals;
};

struct SettingField {
    std::string id;
    std::string label;
    std::optional<std::string> help;
    SettingKind kind;
    std::string value;
    std::optional<std::string> default_value;
    std::optional<VisibleIf> visible_if;
    std::optional<Impact> impact;
};

struct SettingGroup {
    std::string id;
    std::string title;
    std::optional<std::string> description;
    std::optional<std::string> module;
    std::optional<VisibleIf> visible_if;
    std::vector<SettingField> fields;
};

struct SettingsPage {
    std::string id;
    std::vector<SettingGroup> groups;
    std::optional<std::string> unavailable;
};

// The JSON value of a page, members in their fixed order.
nlohmann::ordered_json settings_page_value(const SettingsPage& page);

// The compact JSON text of a page.
std::string settings_page_json(const SettingsPage& page);

// One `visible_if` member's value: an object, or null.
nlohmann::ordered_json write_visible_if(const std::optional<VisibleIf>& visible_if);

} // namespace ac::core
