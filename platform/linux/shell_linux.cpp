#include "vyre/platform/shell.hpp"

#include "vyre/platform/spawn.hpp"

namespace vyre::platform {

// The freedesktop opener: xdg-open picks the browser, the file's program or the file manager. It is
// not waited for: without a desktop session it runs the browser in the foreground for as long as
// the browser stays open.
std::expected<void, std::string> open_with_system(const std::string& target) {
    if (target.empty()) return std::unexpected(std::string("nothing to open"));
    // An argument starting with '-' would be read as an option.
    const std::string arg = target.starts_with('-') ? "./" + target : target;
    auto child = spawn_process(SpawnOptions{.exe = "xdg-open", .args = {arg}});
    if (!child) return std::unexpected("xdg-open could not be started: " + child.error());
    child->release();
    return {};
}

} // namespace vyre::platform
