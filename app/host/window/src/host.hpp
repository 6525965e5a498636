#pragma once
// The window process's host object: the main thread queue, the window operations the core uses,
// the main window with its web view, and the bridge between page and core.
#include <atomic>
#include <memory>
#include <set>
#include <string>

#include <webkit2/webkit2.h>
#include <wx/frame.h>
#include <wx/webview.h>

#include "app/command_host.hpp"
#include "app/host/asset_scope.hpp"
#include "app/host/window.hpp"

namespace app::host {

class Host final : public MainThread, public WindowOps {
public:
    Host();
    ~Host() override;

    void start(const MakeWindowCore& make);
    void shutdown();
    void on_second_instance();

    // MainThread
    void post(std::function<void()> fn) override;
    bool is_main_thread() const override;

    // WindowOps
    bool is_fullscreen() const override;
    void set_fullscreen(bool on) override;
    bool open_with_system(const std::string& target) override;
    std::expected<void, std::string> open_folder(const std::string& dir) override;
    void allow_asset_dir(const std::string& dir) override;
    void close_main_window() override;
    void recreate_main_window() override;
    bool has_main_window() const override { return main_window_open_.load(); }

    // The page's framework operations ("plugin:window|minimize", ...), on the main thread.
    Answer plugin_call(const std::string& name, const Json& args);

    WindowCore* core() { return core_.get(); }
    wxFrame* frame() { return frame_; }
    void on_frame_destroyed(wxFrame* frame);
    void forget_frame();
    void on_page_message(const std::string& text);
    void on_page_loaded();
    // The page reports its first paint (traced for the start-up benchmark).
    void page_painted();
    void emit_to_page(std::string_view event, const Json& payload);

private:
    void show_main_window();
    void run_script(const std::string& js);
    void answer_page(std::int64_t id, const Answer& answer);

    struct Alive {
        std::atomic<bool> accepting{true};
    };
    std::shared_ptr<Alive> alive_ = std::make_shared<Alive>();
    AssetScope scope_;
    std::unique_ptr<WindowCore> core_;
    wxFrame* frame_ = nullptr;
    std::atomic<bool> main_window_open_{false}; // frame_ is set; read from any thread
    wxWebView* web_ = nullptr;
    std::atomic<bool> fullscreen_{false};
    std::multiset<std::string> listened_;
    std::uint64_t page_generation_ = 0;
};

} // namespace app::host
