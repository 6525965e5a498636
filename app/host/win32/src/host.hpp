#pragma once
// The window process's host on Windows: the main thread's queue, the window operations the core
// uses, the main window without a system frame (the page draws the title bar) holding a WebView2
// web view, the page served from the embedded files, and the bridge between page and core.
#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/command_host.hpp"
#include "app/host/asset_scope.hpp"
#include "app/host/page_bridge.hpp"
#include "app/host/window.hpp"
#include "com.hpp"
#include "notify.hpp"
#include "runtime.hpp"
#include "webview2.hpp"

namespace app::host {

// The page's origin: WebView2 serves it through its web resource requests.
inline constexpr const char* kWinPageOrigin = "http://vyre.localhost";
inline constexpr const wchar_t* kWinPageUrl = L"http://vyre.localhost/";
// Local image files of the asset scope: http://asset.localhost/<percent-encoded absolute path>.
inline constexpr const char* kWinAssetOrigin = "http://asset.localhost";

// True when `uri` belongs to the page's own origin.
bool is_win_app_uri(std::string_view uri);

class DropTarget;

class Host final : public MainThread, public WindowOps {
public:
    explicit Host(wv2::Runtime runtime);
    ~Host() override;
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Builds the core over this host; its start-up step runs on the first turn of the loop.
    void start(const MakeWindowCore& make);
    // Runs the message loop until the program ends; answers its exit code.
    int run();
    // The loop has ended: the core's exit step, then nothing more is accepted.
    void shutdown();
    void on_second_instance();

    // MainThread
    void post(std::function<void()> fn) override;
    bool is_main_thread() const override;

    // WindowOps
    bool is_fullscreen() const override { return fullscreen_; }
    void set_fullscreen(bool on) override;
    bool open_with_system(const std::string& target) override;
    void allow_asset_dir(const std::string& dir) override;
    void close_main_window() override;
    void recreate_main_window() override;
    bool has_main_window() const override { return main_window_open_; }

    // The page's framework operations ("plugin:window|minimize", ...), on the main thread.
    void plugin_call(const std::string& name, const Json& args, AnswerFn done);

    // Window procedures.
    static LRESULT CALLBACK main_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    static LRESULT CALLBACK dispatch_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

private:
    LRESULT on_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
    void show_main_window();
    void on_window_destroyed();
    void apply_fullscreen(bool on);
    void place_web_view();
    int top_band() const;

    // The web view: the environment once, a controller for each window.
    void with_environment(std::function<void()> then);
    void create_web_view(HWND for_window);
    void configure_web_view();
    void on_resource(wv2::ICoreWebView2WebResourceRequestedEventArgs* args);
    void respond(wv2::ICoreWebView2WebResourceRequestedEventArgs* args, int status, const std::string& type,
                 const std::string& body, const std::string* csp, bool cross_origin);
    void attach_drop_targets();
    void run_script(const std::string& js);
    void emit_to_page(std::string_view event, const Json& payload);
    // The runtime failed while the program runs: the player is told, and the program ends.
    void runtime_failed(const std::string& detail);

    struct Queue {
        std::mutex mu;
        std::deque<std::function<void()>> items;
        HWND window = nullptr;
        // Cleared once the program ends: nothing queued or pushed after that reaches the window.
        std::atomic<bool> accepting{true};
    };
    std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
    DWORD main_thread_ = ::GetCurrentThreadId();
    wv2::Runtime runtime_;
    AssetScope scope_;
    Notifier notifier_;

    std::unique_ptr<WindowCore> core_;
    std::unique_ptr<PageBridge> bridge_;

    HWND hwnd_ = nullptr;
    std::atomic<bool> main_window_open_{false};
    std::atomic<bool> fullscreen_{false};
    bool fullscreen_applied_ = false;
    WINDOWPLACEMENT saved_placement_{};
    HICON icon_big_ = nullptr, icon_small_ = nullptr;

    wv2::ComPtr<wv2::ICoreWebView2Environment> env_;
    bool env_pending_ = false;
    std::vector<std::function<void()>> env_waiting_;
    wv2::ComPtr<wv2::ICoreWebView2Controller> controller_;
    wv2::ComPtr<wv2::ICoreWebView2> web_;
    DropTarget* drop_target_ = nullptr;
    std::vector<HWND> drop_windows_;
    int exit_code_ = 0;
    bool failed_ = false; // the runtime failed: the program ends with exit_code_
};

} // namespace app::host
