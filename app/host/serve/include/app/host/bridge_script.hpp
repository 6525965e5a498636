#pragma once
// The page-side bridge script (window.__vyre: invoke, listen, assetUrl), injected by the window
// before the page's own scripts and served by the HTTP test bridge at /__vyre/bridge.js.
#include <string_view>

namespace app::host {

std::string_view bridge_script();

// The names of the window's file drag events as the page listens to them.
inline constexpr std::string_view kDragEnter = "drag-enter";
inline constexpr std::string_view kDragOver = "drag-over";
inline constexpr std::string_view kDragDrop = "drag-drop";
inline constexpr std::string_view kDragLeave = "drag-leave";

} // namespace app::host
