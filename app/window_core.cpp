#include "window_core.hpp"

namespace app {
namespace {

class NoCommands final : public CommandHost {
public:
    bool invoke(std::string_view, Json, AnswerFn) override { return false; }
    void set_event_sink(EventFn) override {}
};

class Core final : public host::WindowCore {
public:
    explicit Core(const host::HostServices& s) : services_(s) {}
    CommandHost& commands() override { return commands_; }
    void setup() override { services_.window.recreate_main_window(); }
    bool session_running() const override { return false; }
    void on_exit() override {}

private:
    host::HostServices services_;
    NoCommands commands_;
};

} // namespace

std::unique_ptr<host::WindowCore> make_window_core(const host::HostServices& services) {
    return std::make_unique<Core>(services);
}

} // namespace app
