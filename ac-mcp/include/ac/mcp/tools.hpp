#pragma once
// The tools of the assistant server: one dispatcher for all twenty, the argument rules they share,
// and their shared helpers. A tool answers a JSON value or one English message.
#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ac/core/controls/model.hpp"
#include "ac/core/edit_paths.hpp"
#include "ac/core/settings/page_model.hpp"
#include "ac/mcp/protocol.hpp"

namespace ac::mcp {

using ToolOutcome = std::expected<json, std::string>;

// Runs the tool `name` (exact case) with `args`; "Unknown tool: {}" for any other name.
ToolOutcome call_tool(const ToolContext& ctx, std::string_view name, const json& args);

// Argument rules: a member of an object only; a text only when a JSON string; a flag only when a
// JSON boolean; a count only when a non-negative integer, clamped into [min, max] (0 gives min);
// everything else counts as absent.
std::optional<std::string> text_arg(const json& args, const char* key);
std::optional<bool> flag_arg(const json& args, const char* key);
std::size_t limit_arg(const json& args, const char* key, std::size_t min, std::size_t max, std::size_t fallback);

inline constexpr const char* kNoGameFolder =
    "Assetto Corsa folder not found. Open Vyre Ridirad Aduvode once and set it in Settings \u2192 General.";

std::expected<core::EditPaths, std::string> context_edit_paths(const ToolContext& ctx);

// The notice added to a tool's answer after it changed game files.
std::string change_notice(const ToolContext& ctx, bool controls);

// An attached game controller as the tools see it.
struct ConnectedController {
    std::string name;
    std::string product_name;
    std::string instance_guid;
    std::string product_guid;
    std::array<bool, 8> axes{}; // X, Y, Z, Rx, Ry, Rz, slider 1, slider 2
    bool is_gamepad = false;
};
// The controllers attached now, opened and released within the call (empty when none can be).
std::vector<ConnectedController> list_connected_controllers();

// What a steering or pedal argument asks of its axis binding: nothing, to clear it, or a new one.
struct AxisChange {
    enum Kind { Keep, Clear, Set } kind = Keep;
    core::controls::AxisBinding binding;
};
std::expected<AxisChange, std::string> resolve_axis_binding(const json& arg,
                                                            const std::vector<ConnectedController>& connected);

// Numbers in messages: shortest text that reads back, no exponent, no point when integral.
std::string message_number(double v);

// One setting as the settings tools describe it.
json describe_setting(const core::SettingField& field, const std::string& group, const std::optional<std::string>& module);

struct IndexedSetting {
    core::SettingField field;
    std::string group;
    std::optional<std::string> module;
};
// Every setting of the seven pages, first occurrence of an id wins.
std::vector<IndexedSetting> settings_index(const core::EditPaths& paths);

// The tools by name (those of other files).
ToolOutcome tool_get_status(const ToolContext& ctx, const json& args);
ToolOutcome tool_list_settings_pages(const ToolContext& ctx, const json& args);
ToolOutcome tool_apply_graphics_profile(const ToolContext& ctx, const json& args);
ToolOutcome tool_restore_original_settings(const ToolContext& ctx, const json& args);
ToolOutcome tool_get_settings(const ToolContext& ctx, const json& args);
ToolOutcome tool_search_settings(const ToolContext& ctx, const json& args);
ToolOutcome tool_set_settings(const ToolContext& ctx, const json& args);
ToolOutcome tool_list_cars(const ToolContext& ctx, const json& args);
ToolOutcome tool_get_session_setup(const ToolContext& ctx, const json& args);
ToolOutcome tool_get_controls(const ToolContext& ctx, const json& args);
ToolOutcome tool_get_car_profiles(const ToolContext& ctx, const json& args);
ToolOutcome tool_get_last_fps(const ToolContext& ctx, const json& args);
ToolOutcome tool_get_progress(const ToolContext& ctx, const json& args);
ToolOutcome tool_save_car_profile(const ToolContext& ctx, const json& args);
ToolOutcome tool_delete_car_profile(const ToolContext& ctx, const json& args);
ToolOutcome tool_update_controls(const ToolContext& ctx, const json& args);
ToolOutcome tool_list_controls_presets(const ToolContext& ctx, const json& args);
ToolOutcome tool_apply_controls_preset(const ToolContext& ctx, const json& args);
ToolOutcome tool_update_session_setup(const ToolContext& ctx, const json& args);

// The road temperature in degrees Celsius at `hour` for an ambient temperature and a weather's
// temperature coefficient: a day curve from 08:00 to 18:00 and a straight night line between.
double road_temperature(double hour, double ambient, double coeff);
ToolOutcome tool_list_tracks(const ToolContext& ctx, const json& args);

} // namespace ac::mcp
