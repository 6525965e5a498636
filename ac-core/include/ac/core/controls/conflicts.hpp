#pragma once
// Keys and controller buttons that the controls file gives to more than one action. Actions fall
// into five contexts (driving, replay, free camera, claim/celebrate, poll and chat answers);
// bindings in different contexts never collide.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "ac/core/ini.hpp"
#include "ac/core/json.hpp"

namespace ac::core::controls {

struct BindingConflict {
    std::string input;                // the input in words
    std::vector<std::string> actions; // action ids in the order their bindings were met
    std::vector<std::string> labels;  // the label of each action

    bool operator==(const BindingConflict&) const = default;
};

// The collisions of a parsed file, ordered by context, then by input (keys, buttons, D-pad
// directions, axes).
std::vector<BindingConflict> binding_conflicts(const IniDocument& doc);

// The keys that the file binds, without Shift, Ctrl or Alt, to a driving action: a further driving
// action on one of them would collide.
std::set<std::uint32_t> plain_driving_keys(const IniDocument& doc);

// The collisions of <docs>/cfg/controls.ini; a missing or unreadable file has none. Only reads.
std::vector<BindingConflict> find_binding_conflicts(const std::filesystem::path& docs);

ordered_json to_json(const BindingConflict& c);
ordered_json to_json(const std::vector<BindingConflict>& list);

} // namespace ac::core::controls
