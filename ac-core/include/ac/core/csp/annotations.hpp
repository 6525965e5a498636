#pragma once
// The annotation after the ';' of a Custom Shaders Patch option line: free text with a loose
// grammar of keywords that gives the option's label, help, control and visibility. Pure text
// processing.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "ac/core/csp/modules.hpp"

namespace ac::core {

struct OptionAnnotation {
    std::string label;
    std::optional<std::string> help;
    SettingKind kind;
    std::optional<CspVisibility> visible_with;
};

// The option's parts, or none when the annotation hides it.
std::optional<OptionAnnotation> read_option_annotation(std::string_view key, std::string_view default_value,
                                                       std::string_view annotation);

SettingKind csp_control_kind(std::string_view control, std::string_view default_value);
std::optional<CspVisibility> csp_visibility_rule(std::string_view text);

// The word "hidden" in any ASCII case, words being runs of ASCII letters, digits and '_'.
bool mentions_hidden(std::string_view text);

// Trailing digits removed, '_' as blanks, lower case, first character upper case (full Unicode
// case rules): SHADOWS_RESOLUTION gives "Shadows resolution", LIGHT_2 gives "Light ".
std::string humanize_key(std::string_view key);

// "Label (note)" gives ("Label", "Note"); any other text is all label.
std::pair<std::string, std::optional<std::string>> split_label_note(std::string_view text);

// Trimmed, without leading and trailing straight or curly double quotes.
std::string unquote(std::string_view text);

// The split at the last " is ".
std::optional<std::pair<std::string, std::string>> split_is(std::string_view text);

} // namespace ac::core
