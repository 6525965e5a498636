#include "app/host/permissions.hpp"

#include <algorithm>
#include <array>

namespace app::host {
namespace {

constexpr std::string_view kAllowed[] = {
    // window: the title bar's operations, granted one by one
    "window|close", "window|minimize", "window|toggle_maximize", "window|start_dragging",
    "window|set_fullscreen", "window|set_progress_bar",
    // window: queries of the window's state
    "window|is_fullscreen", "window|is_maximized", "window|is_minimized", "window|is_focused",
    "window|is_visible", "window|is_decorated", "window|is_resizable", "window|inner_size",
    "window|outer_size", "window|inner_position", "window|outer_position", "window|scale_factor",
    "window|title", "window|theme", "window|internal_toggle_maximize",
    // event, app
    "event|listen", "event|unlisten", "app|name", "app|version", "app|identifier", "app|first_paint",
    // dialog: the open picker only
    "dialog|open",
    // opener, limited to web, mail and telephone addresses (the page never shows a file's folder)
    "opener|open_url",
    // notification
    "notification|is_permission_granted", "notification|request_permission", "notification|notify",
    "notification|permission_state", "notification|show",
};

} // namespace

bool is_plugin_call(std::string_view name) { return name.starts_with("plugin:"); }

bool plugin_call_allowed(std::string_view name) {
    if (!is_plugin_call(name)) return false;
    name.remove_prefix(7);
    return std::find(std::begin(kAllowed), std::end(kAllowed), name) != std::end(kAllowed);
}

std::string plugin_refused_message(std::string_view name) {
    return std::string(name) + " not allowed";
}

bool opener_url_allowed(std::string_view url) {
    for (std::string_view p : {"mailto:", "tel:", "http://", "https://"})
        if (url.size() > p.size() && url.substr(0, p.size()) == p) return true;
    return false;
}

} // namespace app::host
