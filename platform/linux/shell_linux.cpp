#include "vyre/platform/shell.hpp"

#include <thread>

#include "vyre/platform/spawn.hpp"

namespace vyre::platform {

namespace {

std::expected<ChildProcess, std::string> start_opener(const std::string& target) {
    if (target.empty()) return std::unexpected(std::string("nothing to open"));
    // An argument starting with '-' would be read as an option.
    const std::string arg = target.starts_with('-') ? "./" + target : target;
    auto child = spawn_process(SpawnOptions{.exe = "xdg-open", .args = {arg}});
    if (!child) return std::unexpected("xdg-open could not be started: " + child.error());
    return child;
}

} // namespace

// The freedesktop opener: xdg-open picks the browser, the file's program or the file manager. It is
// not waited for: without a desktop session it runs the browser in the foreground for as long as
// the browser stays open.
std::expected<void, std::string> open_with_system(const std::string& target) {
    auto child = start_opener(target);
    if (!child) return std::unexpected(child.error());
    child->release();
    return {};
}

// xdg-open ends with code 3 when no method opens the target, after trying every browser it knows.
std::expected<void, std::string> open_with_system_checked(const std::string& target, std::chrono::milliseconds wait) {
    auto child = start_opener(target);
    if (!child) return std::unexpected(child.error());
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        auto ended = child->has_exited();
        if (!ended) break; // cannot tell: as open_with_system, it was handed over
        if (*ended) {
            auto code = child->wait();
            if (code && *code != 0)
                return std::unexpected("no program on this system opens it (xdg-open ended with code " +
                                       std::to_string(*code) + ")");
            return {};
        }
        if (std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    child->release();
    return {};
}

} // namespace vyre::platform
