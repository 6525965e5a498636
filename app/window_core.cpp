/*
 * Keeps the application state in one object and answers the window host from it: commands and
 * set-up work through the same context, while the session and fullscreen queries read the state
 * directly.
 */
#include "window_core.hpp"

#include "app/app_state.hpp"
#include "app/command.hpp"
#include "app/command_table.hpp"
#include "app/dispatcher.hpp"
#include "app/executor.hpp"
#include "app/setup.hpp"

namespace app {
namespace {

class Core final : public host::WindowCore {
public:
    explicit Core(const host::HostServices& s)
        : exec_(s.main), ctx_(state_, s.window, exec_), dispatcher_(ctx_, command_table()) {}

    CommandHost& commands() override { return dispatcher_; }
    void setup() override { setup_app_with_features(ctx_); }
    bool session_running() const override { return state_.session_running.load(); }
    bool start_fullscreen() const override {
        return state_.settings.with([](const Settings& s) { return s.fullscreen; });
    }
    void on_exit() override { on_app_exit(); }

private:
    // Declaration order matters: members are built top to bottom, and ctx_ takes state_ and exec_,
    // then dispatcher_ takes ctx_. Destruction runs in reverse.
    AppState state_;
    Executor exec_;
    Context ctx_;
    Dispatcher dispatcher_;
};

} // namespace

std::unique_ptr<host::WindowCore> make_window_core(const host::HostServices& services) {
    return std::make_unique<Core>(services);
}

} // namespace app
