/*
 * Maps exact lower-case words to taskbar states; any other spelling, such as "Normal", gives no
 * value, which differs from the state None.
 */
#include "vyre/platform/taskbar.hpp"

namespace vyre::platform {

std::optional<TaskbarProgress> taskbar_progress_from_word(std::string_view word) {
    if (word == "none") return TaskbarProgress::None;
    if (word == "indeterminate") return TaskbarProgress::Indeterminate;
    if (word == "normal") return TaskbarProgress::Normal;
    if (word == "paused") return TaskbarProgress::Paused;
    if (word == "error") return TaskbarProgress::Error;
    return std::nullopt;
}

} // namespace vyre::platform
