#pragma once
// Files dragged onto the web view reach the page as the events drag-enter, drag-over, drag-drop
// and drag-leave; a drop carries the absolute paths of the dropped files and folders.
#include <functional>
#include <string_view>

#include <webkit2/webkit2.h>

#include "app/command_host.hpp"

namespace app::host {

void attach_drop_target(WebKitWebView* view, std::function<void(std::string_view, const Json&)> emit);

} // namespace app::host
