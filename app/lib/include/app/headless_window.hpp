#pragma once
// WindowOps without a window: remembers the full-screen state and records every call, for
// vyre-devhost and the tests.
#include <mutex>
#include <string>
#include <vector>

#include "app/command_host.hpp"

namespace app {

class HeadlessWindow final : public WindowOps {
public:
    bool is_fullscreen() const override;
    void set_fullscreen(bool on) override;
    bool open_with_system(const std::string& target) override;
    void allow_asset_dir(const std::string& dir) override;
    void close_main_window() override;
    void recreate_main_window() override;
    // True between recreate_main_window and close_main_window.
    bool has_main_window() const override;

    // "set_fullscreen true", "open /path", "allow_asset_dir /path", "close_main_window", ...
    std::vector<std::string> calls() const;
    // What open_with_system answers (true unless a test says otherwise).
    void set_open_result(bool ok);
    // Also writes every target asked to be opened to standard error as one line "open <target>",
    // so that a test driving a separate process can play the browser.
    void echo_opens_to_stderr(bool on);

private:
    void record(std::string call);
    mutable std::mutex mu_;
    std::vector<std::string> calls_;
    bool fullscreen_ = false;
    bool open_ok_ = true;
    bool echo_opens_ = false;
    bool main_window_ = false;
};

} // namespace app
