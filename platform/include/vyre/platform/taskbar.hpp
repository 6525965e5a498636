#pragma once
// The progress bar on a window's taskbar button.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vyre::platform {

enum class TaskbarProgress { None, Indeterminate, Normal, Paused, Error };

// The state named by the window framework's words "none", "indeterminate", "normal", "paused" and
// "error"; none for any other text.
std::optional<TaskbarProgress> taskbar_progress_from_word(std::string_view word);

// Shows `state` on the taskbar button of `window` (Windows: its HWND), with `percent` (above 100
// taken as 100) for Normal, Paused and Error. The error is os_error_text of the failing call;
// on Linux "not available on this system" (its desktops show no such bar).
std::expected<void, std::string> set_taskbar_progress(void* window, TaskbarProgress state, unsigned percent);

} // namespace vyre::platform
