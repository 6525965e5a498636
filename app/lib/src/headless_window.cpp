/*
 * Implements the window without a screen: it keeps the window's state as flags and notes the calls
 * as text for later reading through calls(). One mutex guards the flags and the list. record takes
 * that mutex itself, so the methods that change a flag release it before they record.
 */
#include "app/headless_window.hpp"

#include <cstdio>

namespace app {

void HeadlessWindow::record(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
}

bool HeadlessWindow::is_fullscreen() const {
    std::lock_guard lock(mu_);
    return fullscreen_;
}

void HeadlessWindow::set_fullscreen(bool on) {
    {
        std::lock_guard lock(mu_);
        fullscreen_ = on;
    }
    record(on ? "set_fullscreen true" : "set_fullscreen false");
}

// Opens nothing: it notes the target and returns the result chosen with set_open_result, whether
// or not the line is echoed.
bool HeadlessWindow::open_with_system(const std::string& target) {
    record("open " + target);
    std::lock_guard lock(mu_);
    if (echo_opens_) {
        std::string line = "open " + target + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
    return open_ok_;
}

void HeadlessWindow::echo_opens_to_stderr(bool on) {
    std::lock_guard lock(mu_);
    echo_opens_ = on;
}

void HeadlessWindow::allow_asset_dir(const std::string& dir) { record("allow_asset_dir " + dir); }
void HeadlessWindow::close_main_window() {
    {
        std::lock_guard lock(mu_);
        main_window_ = false;
    }
    record("close_main_window");
}

void HeadlessWindow::recreate_main_window() {
    {
        std::lock_guard lock(mu_);
        main_window_ = true;
    }
    record("recreate_main_window");
}

bool HeadlessWindow::has_main_window() const {
    std::lock_guard lock(mu_);
    return main_window_;
}

// Returns a copy, so the caller can read it while other threads go on recording.
std::vector<std::string> HeadlessWindow::calls() const {
    std::lock_guard lock(mu_);
    return calls_;
}

void HeadlessWindow::set_open_result(bool ok) {
    std::lock_guard lock(mu_);
    open_ok_ = ok;
}

} // namespace app
