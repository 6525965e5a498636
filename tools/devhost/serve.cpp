/*
 * Runs the application core without a window behind an HTTP bridge until a stop request arrives.
 * serve_main builds the state, window, context and dispatcher, does the program's start-up, and
 * only then starts the bridge and prints its URL. The main thread then stays in the main loop,
 * which the bridge is also given. ServeWindow and the bridge share one AssetScope, so folders
 * allowed by commands reach the bridge.
 */
#include "serve.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "app/app_state.hpp"
#include "app/command.hpp"
#include "app/command_table.hpp"
#include "app/dispatcher.hpp"
#include "app/executor.hpp"
#include "app/headless_window.hpp"
#include "app/host/asset_scope.hpp"
#include "app/host/embedded.hpp"
#include "app/host/http_bridge.hpp"
#include "app/setup.hpp"
#include "vyre/platform/signals.hpp"
#include "modes.hpp"

namespace vyre::devhost {
namespace {

// The headless window, plus the asset scope the bridge serves from.
class ServeWindow final : public app::WindowOps {
public:
    explicit ServeWindow(app::host::AssetScope& scope) : scope_(scope) { inner_.echo_opens_to_stderr(true); }
    bool is_fullscreen() const override { return inner_.is_fullscreen(); }
    void set_fullscreen(bool on) override { inner_.set_fullscreen(on); }
    bool open_with_system(const std::string& target) override { return inner_.open_with_system(target); }
    // The one call that does more than forward: the folder is also added to the scope that the
    // bridge was given.
    void allow_asset_dir(const std::string& dir) override {
        inner_.allow_asset_dir(dir);
        scope_.allow_dir(dir);
    }
    void close_main_window() override { inner_.close_main_window(); }
    void recreate_main_window() override { inner_.recreate_main_window(); }
    bool has_main_window() const override { return inner_.has_main_window(); }

private:
    app::host::AssetScope& scope_;
    app::HeadlessWindow inner_;
};

} // namespace

int serve_main(int argc, char** argv) {
    int port = 0;
    for (int i = 0; i < argc; ++i) {
        // A "--port" without a value is ignored and leaves 0, as does text that atoi cannot read.
        if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) port = std::atoi(argv[++i]);
    }

    // A stop request ends the serving; one thread waits for it.
    vyre::platform::hold_stop_requests();
    vyre::platform::ignore_broken_pipes();

    // Later objects are built from earlier ones, so this order matters; destruction runs in
    // reverse.
    app::LoopMainThread main;
    app::Executor exec(main);
    app::AppState state;
    app::host::AssetScope scope;
    ServeWindow window(scope);
    app::Context ctx(state, window, exec);
    app::Dispatcher dispatcher(ctx, app::command_table());
    use_stepped_clock_when_asked();
    app::setup_app_with_features(ctx);

    app::host::HttpBridge bridge(dispatcher, main, app::host::embedded_assets(), scope);
    auto url = bridge.start(port);
    if (!url) {
        std::fprintf(stderr, "vyre-devhost: %s\n", url.error().c_str());
        return 1;
    }
    std::printf("%s\n", url->c_str());
    // Standard output is usually buffered when piped, so without the flush a waiting test might
    // not see the URL.
    std::fflush(stdout);

    std::atomic<bool> stop{false};
    std::thread waiter([&] {
        vyre::platform::wait_for_stop_request();
        // Set before the wake, so the condition already holds when the main loop checks it again.
        stop = true;
        main.wake();
    });
    waiter.detach();
    main.run_until([&] { return stop.load(); });
    bridge.stop();
    app::on_app_exit();
    return 0;
}

} // namespace vyre::devhost
